import { useCallback, useRef, useState, type RefObject } from "react";
import { dialogs, invoke, settings } from "../../api/kvo";
import { failureText } from "../../shared/failure";
import { OVERLAY_HIDDEN, type OverlayState } from "./LibraryLoaderOverlay";

/** Loads page 1 of the given root; provided by the browser. */
export type LoadFirstPage = (root: string) => Promise<void>;

interface SessionDeps {
  root: RefObject<string>;
  setRoot: (root: string) => void;
  /** Set to the root whose database was selected, "" when opening it failed. */
  openedRoot: RefObject<string>;
  setBanner: (text: string | null) => void;
  loadFirstPage: LoadFirstPage;
  /** Called when another folder is chosen: the search and the new-asset form start empty. */
  onFolderChosen: () => void;
}

export interface LibrarySession {
  overlay: OverlayState;
  openLibrary: (root: string) => Promise<void>;
  chooseFolder: () => Promise<void>;
  retry: () => void;
  start: () => Promise<void>;
}

const ROOT_DIR_KEY = "rootDir";
const SERVER_URL = "direct-sqlite";

/**
 * The library session: the stored root, the open sequence behind the
 * progress overlay, and the choice of another folder.
 */
export function useLibrarySession(deps: SessionDeps): LibrarySession {
  const [overlay, setOverlay] = useState<OverlayState>(OVERLAY_HIDDEN);
  // The catalogue is reached only through the backend commands; this label
  // only appears in the health-failure message.
  const serverUrl = useRef("");
  const depsRef = useRef(deps);
  depsRef.current = deps;

  const openLibrary = useCallback(async (root: string) => {
    const { setBanner, loadFirstPage, openedRoot } = depsRef.current;
    const hide = () => setOverlay(OVERLAY_HIDDEN);

    setOverlay({ active: true, percent: 15, message: "Verificando carpeta local..." });
    try {
      await invoke("ensure_library_dirs", { rootDir: root });
      await invoke("select_library_database", { rootDir: root });
      openedRoot.current = root;
    } catch (err) {
      if (openedRoot.current === root) openedRoot.current = "";
      console.error("Failed to open library database:", err);
      setBanner(`No se pudo abrir ${root}/kvo-db/lumbrel.sqlite: ${failureText(err)}`);
      hide();
      return;
    }

    setOverlay({ active: true, percent: 45, message: "Abriendo base de datos..." });
    let healthy = false;
    try {
      healthy = (await invoke("catalog_health")) === true;
    } catch {
      healthy = false;
    }
    if (!healthy) {
      setBanner(
        `No se pudo conectar al servidor (${serverUrl.current || SERVER_URL}). Revisá la URL, que esté corriendo, y el token.`,
      );
      hide();
      return;
    }

    setOverlay({ active: true, percent: 75, message: "Cargando catálogo..." });
    try {
      await loadFirstPage(root);
    } finally {
      hide();
    }
  }, []);

  const chooseFolder = useCallback(async () => {
    let picked: string | null;
    try {
      picked = await dialogs.pickFolder();
    } catch (err) {
      console.error("Failed to open folder dialog:", err);
      return;
    }
    if (picked === null || picked === "") return;

    const { setRoot, onFolderChosen } = depsRef.current;
    setRoot(picked);
    onFolderChosen();
    await openLibrary(picked);

    // Stored whether or not the folder opened, so the next start tries it again.
    try {
      await settings.set(ROOT_DIR_KEY, picked);
      await settings.save();
    } catch (err) {
      console.error("Failed to persist rootDir:", err);
    }
  }, [openLibrary]);

  const retry = useCallback(() => {
    void openLibrary(depsRef.current.root.current);
  }, [openLibrary]);

  const start = useCallback(async () => {
    let stored = "";
    try {
      const value = await settings.get(ROOT_DIR_KEY);
      stored = typeof value === "string" ? value : "";
    } catch (err) {
      console.error("Failed to read persisted settings:", err);
    }
    serverUrl.current = SERVER_URL;
    if (stored !== "") {
      depsRef.current.setRoot(stored);
      await openLibrary(stored);
    }
  }, [openLibrary]);

  return { overlay, openLibrary, chooseFolder, retry, start };
}
