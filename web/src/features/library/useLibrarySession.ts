import { useMemo } from "react";
import { dialogs, invoke, settings } from "../../api/kvo";
import { failureText } from "../../shared/failure";
import { useStore, type Store } from "../../shared/store";
import {
  initialSession,
  sessionReducer,
  type SessionAction,
  type SessionState,
} from "./sessionState";

export type SessionStore = Store<SessionState, SessionAction>;

interface SessionHooks {
  /** Loads page 1 of the given root; provided by the browser. */
  loadFirstPage: (root: string) => Promise<void>;
  /** Another folder was chosen: the search and the new-asset form start empty. */
  onFolderChosen: () => void;
}

const ROOT_DIR_KEY = "rootDir";
export const TOAST_MS = 2400;

/**
 * The library open when an operation starts, held by that operation: its
 * root, whether it is still the library open, and `invoke`, which sends a
 * command only while it is. The catalogue commands act on whichever library
 * is selected when they run, and the shell runs commands in the order they
 * are sent, so a command sent after another folder was chosen could run
 * against that folder's catalogue: once the library has changed, nothing
 * more of the operation is sent. A command held back fails like a backend
 * command, with a plain message.
 */
export function libraryScope(session: SessionStore) {
  const { root, libraryNumber } = session.get();
  const current = () => session.get().libraryNumber === libraryNumber;
  const send: typeof invoke = (cmd, ...args) =>
    current() ? invoke(cmd, ...args) : Promise.reject(`${cmd} not sent: another library was opened`);
  return { root, current, invoke: send };
}

export type LibraryScope = ReturnType<typeof libraryScope>;

/**
 * The library session's operations: the stored root, the open sequence
 * behind the progress overlay, the choice of another folder, and toasts.
 */
export function sessionOperations(store: SessionStore, hooks: SessionHooks) {
  const dispatch = store.dispatch;

  const openLibrary = async (root: string): Promise<void> => {
    dispatch({ type: "openStep", percent: 15, message: "Verificando carpeta local..." });
    try {
      await invoke("ensure_library_dirs", { rootDir: root });
      await invoke("select_library_database", { rootDir: root });
      dispatch({ type: "databaseOpened", root });
    } catch (err) {
      console.error("Failed to open library database:", err);
      dispatch({
        type: "openFailed",
        root,
        banner: `No se pudo abrir ${root}/kvo-db/lumbrel.sqlite: ${failureText(err)}`,
      });
      return;
    }

    dispatch({ type: "openStep", percent: 45, message: "Abriendo base de datos..." });
    let healthy = false;
    try {
      healthy = (await invoke("catalog_health")) === true;
    } catch {
      healthy = false;
    }
    if (!healthy) {
      dispatch({
        type: "openFailed",
        root: null,
        banner: `No se pudo conectar al servidor (${store.get().serverUrl}). Revisá la URL, que esté corriendo, y el token.`,
      });
      return;
    }

    dispatch({ type: "openStep", percent: 75, message: "Cargando catálogo..." });
    try {
      await hooks.loadFirstPage(root);
    } finally {
      dispatch({ type: "overlayHidden" });
    }
  };

  const chooseFolder = async (): Promise<void> => {
    let picked: string | null;
    try {
      picked = await dialogs.pickFolder();
    } catch (err) {
      console.error("Failed to open folder dialog:", err);
      return;
    }
    if (picked === null || picked === "") return;

    dispatch({ type: "rootChosen", root: picked });
    hooks.onFolderChosen();
    await openLibrary(picked);

    // Stored whether or not the folder opened, so the next start tries it again.
    try {
      await settings.set(ROOT_DIR_KEY, picked);
      await settings.save();
    } catch (err) {
      console.error("Failed to persist rootDir:", err);
    }
  };

  const start = async (): Promise<void> => {
    let stored = "";
    try {
      const value = await settings.get(ROOT_DIR_KEY);
      stored = typeof value === "string" ? value : "";
    } catch (err) {
      console.error("Failed to read persisted settings:", err);
    }
    if (stored !== "") {
      dispatch({ type: "rootChosen", root: stored });
      await openLibrary(stored);
    }
  };

  /** One toast on screen; each toast's timer hides only its own toast. */
  const showToast = (text: string, success: boolean): void => {
    dispatch({ type: "toastShown", text, success });
    const id = store.get().toastCounter;
    setTimeout(() => dispatch({ type: "toastExpired", id }), TOAST_MS);
  };

  return {
    openLibrary,
    chooseFolder,
    start,
    showToast,
    retry: () => void openLibrary(store.get().root),
  };
}

export type SessionOperations = ReturnType<typeof sessionOperations>;

/** The session's store, made once. */
export function useLibrarySession(): [SessionState, SessionStore] {
  return useStore(sessionReducer, initialSession);
}

/** The session's operations; `hooks` must keep its identity. */
export function useSessionOperations(store: SessionStore, hooks: SessionHooks): SessionOperations {
  return useMemo(() => sessionOperations(store, hooks), [store, hooks]);
}
