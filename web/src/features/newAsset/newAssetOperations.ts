import { dialogs, invoke } from "../../api/kvo";
import { failureText, messageOr } from "../../shared/failure";
import { useState, useSyncExternalStore } from "react";
import { createStore, type Store } from "../../shared/store";
import { newUuid } from "../../shared/uuid";
import { IMAGE_FILTER, libraryFileUrl } from "../assetForm/libraryFiles";
import { sendCancel } from "../../shared/job/cancelJob";
import { metadataOperations } from "../assetForm/metadata";
import { libraryScope, type LibraryScope, type SessionStore } from "../library/useLibrarySession";
import {
  categoriesForSave,
  initialNewAsset,
  newAssetReducer,
  saveBlocker,
  wantsAutoCover,
  type NewAssetAction,
  type NewAssetState,
} from "./newAssetState";

export type NewAssetStore = Store<NewAssetState, NewAssetAction>;

const COVER_FAILED = "No pude leer/importar una de las imágenes. Revisa permisos o el archivo.";

interface NewAssetDeps {
  session: SessionStore;
  store: NewAssetStore;
  /** Loads page 1 with the search, filter and size in effect. */
  reloadFirstPage: () => Promise<void>;
  showToast: (text: string, success: boolean) => void;
}

/** The new-asset dialog's operations over its form store. */
export function newAssetOperations({ session, store, reloadFirstPage, showToast }: NewAssetDeps) {
  const root = () => session.get().root;

  /** The job making the automatic cover, while one runs. */
  let coverJob: string | null = null;

  /** A made cover that joins no form leaves the library's covers/ again. */
  const discardCover = (lib: LibraryScope, relPath: string) => {
    lib
      .invoke("delete_local_file", { input: { root_dir: lib.root, rel_path: relPath } })
      .catch((err: unknown) => console.error("delete_local_file failed for", relPath, err));
  };

  /**
   * Makes the automatic cover for the file list of count `gen`, off the
   * form: typing and saving go on meanwhile. The cover joins the form only
   * if neither the file list nor the hand-chosen covers changed since.
   */
  const makeAutoCover = async (gen: number) => {
    const lib = libraryScope(session);
    const { files } = store.get();
    const jobId = `cover-${newUuid()}`;
    coverJob = jobId;
    store.dispatch({ type: "autoCoverStarted", gen });
    try {
      const made = await lib.invoke("make_cover", { rootDir: lib.root, paths: files, jobId });
      if (made.cover === null) {
        for (const r of made.reasons) console.info("no cover from", r.path, r.reason);
        return;
      }
      const relPath = made.cover.replaceAll("\\", "/");
      if (!lib.current()) return;
      if (store.get().autoGen !== gen) {
        discardCover(lib, relPath);
        return;
      }
      store.dispatch({
        type: "autoCoverMade",
        gen,
        cover: { relPath, previewUrl: libraryFileUrl(lib.root, relPath) },
      });
    } catch (err) {
      console.error("make_cover failed:", err);
    } finally {
      if (coverJob === jobId) coverJob = null;
      store.dispatch({ type: "autoCoverEnded", gen });
    }
  };

  /**
   * Every change of the form goes through here: when it changed the file
   * list or the covers chosen by hand, the automatic cover of the old list
   * goes (its file with it, unless a save running holds it), the job still
   * making one stops, and a new one starts when the form wants it.
   */
  const dispatch = (action: NewAssetAction) => {
    const before = store.get();
    store.dispatch(action);
    const after = store.get();
    if (after.autoGen === before.autoGen) return;
    if (action.type === "saved" || action.type === "libraryChanged") {
      // The saved form keeps its cover; another library's is none of ours.
      stopCoverJob();
      return;
    }
    const dropped = before.covers.find((c) => c.auto === true && !after.covers.includes(c));
    if (dropped !== undefined && !after.saving) discardCover(libraryScope(session), dropped.relPath);
    stopCoverJob();
    if (root() !== "" && wantsAutoCover(after)) void makeAutoCover(after.autoGen);
  };

  const stopCoverJob = () => {
    if (coverJob === null) return;
    void sendCancel(coverJob);
    coverJob = null;
  };

  const addFiles = (paths: string[]) => {
    if (root() === "") return;
    dispatch({ type: "filesAdded", paths });
  };

  /**
   * Paths dropped onto the zone: a folder brings the regular files under it,
   * in name order; anything else comes as it is. A folder that cannot be
   * listed is said so and left out.
   */
  const addDropped = async (paths: string[]) => {
    const r = root();
    if (r === "") return;
    const added: string[] = [];
    for (const path of paths) {
      try {
        const files = await invoke("list_folder_files", { rootDir: r, folder: path });
        added.push(...(files ?? [path]));
      } catch (err) {
        console.error("addDropped failed for", path, err);
        dialogs.alert(failureText(err), "warning");
      }
    }
    if (added.length > 0) addFiles(added);
  };

  const pickFiles = async () => {
    if (root() === "") return;
    let paths: string[];
    try {
      paths = await dialogs.pickFiles([]);
    } catch (err) {
      console.error("Failed to open file dialog:", err);
      return;
    }
    addFiles(paths);
  };

  /**
   * Covers are imported the moment they are picked, one after the other.
   * "+ Agregar" stays blocked from the click until the dialog has answered
   * and the imports are done, so a second click never opens a second dialog.
   */
  const addCovers = async () => {
    const lib = libraryScope(session);
    const s = store.get();
    if (lib.root === "" || s.pickingCovers || s.importingCovers) return;
    dispatch({ type: "coverPickStarted" });
    let paths: string[] = [];
    try {
      paths = await dialogs.pickFiles([IMAGE_FILTER]);
    } catch (err) {
      console.error("Failed to open file dialog:", err);
    }
    if (paths.length === 0) {
      dispatch({ type: "coverPickEnded" });
      return;
    }
    dispatch({ type: "coverImportStarted" });
    try {
      for (const path of paths) {
        // Another library was chosen (and the form emptied with it): nothing
        // more is imported into the old one.
        if (!lib.current()) break;
        try {
          const imported = await lib.invoke("import_cover_to_library", { rootDir: lib.root, coverSourcePath: path });
          const relPath = imported.replaceAll("\\", "/");
          // A cover of a library that is no longer open does not join the form.
          if (!lib.current()) break;
          dispatch({ type: "coverImported", cover: { relPath, previewUrl: libraryFileUrl(lib.root, relPath) } });
        } catch (err) {
          console.error("import_cover_to_library failed for", path, err);
          dialogs.alert(COVER_FAILED, "error");
        }
      }
    } finally {
      dispatch({ type: "coverImportEnded" });
    }
  };

  const save = async () => {
    const form = store.get();
    // A save already running: a second click (a double click) starts nothing.
    if (form.saving) return;
    // The save's commands go to the library open at the click, or not at all.
    const lib = libraryScope(session);
    const blocker = saveBlocker(form, lib.root);
    if (blocker !== null) {
      dialogs.alert(blocker, "warning");
      return;
    }
    dispatch({ type: "saveStarted" });
    try {
      const id = newUuid();
      try {
        const copied: string[] = [];
        for (const source of form.files) {
          const out = await lib.invoke("copy_asset_file", {
            input: { root_dir: lib.root, source_path: source, asset_id: id },
          });
          copied.push(out.asset_rel_path);
        }
        await lib.invoke("create_catalog_asset", {
          input: {
            id,
            name: form.name.trim(),
            tags: form.tags.trim(),
            asset_rel_paths: copied,
            cover_rel_paths: form.covers.map((c) => c.relPath),
            categories: categoriesForSave(form.categories, copied),
          },
        });
      } catch (err) {
        console.error("onSave failed:", err);
        showToast(messageOr(err, "No se pudo guardar el asset."), false);
        return;
      }
      // The dialog closes first; page 1 then shows as loading, like any
      // page load, and the toast follows it.
      dispatch({ type: "saved" });
      await reloadFirstPage();
      showToast("Asset creado", true);
    } finally {
      dispatch({ type: "saveEnded" });
    }
  };

  return {
    open: () => dispatch({ type: "opened" }),
    close: () => dispatch({ type: "closed" }),
    addFiles,
    addDropped,
    pickFiles,
    addCovers,
    removeFile: (path: string) => dispatch({ type: "fileRemoved", path }),
    removeCover: (relPath: string) => dispatch({ type: "coverRemoved", relPath }),
    ...metadataOperations(dispatch),
    /** Another library folder was chosen: the form starts empty. */
    clear: () => dispatch({ type: "libraryChanged" }),
    save,
  };
}

export type NewAssetOperations = ReturnType<typeof newAssetOperations>;

/**
 * The form's store, made once, and whether the dialog is open. The root view
 * follows only that flag; the dialog follows the whole form.
 */
export function useNewAssetForm(): [boolean, NewAssetStore] {
  const [store] = useState(() => createStore(newAssetReducer, initialNewAsset));
  const isOpen = () => store.get().open;
  const open = useSyncExternalStore(store.subscribe, isOpen, isOpen);
  return [open, store];
}
