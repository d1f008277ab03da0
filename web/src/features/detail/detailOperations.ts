import { dialogs, invoke, opener } from "../../api/kvo";
import { messageOr } from "../../shared/failure";
import { useState, useSyncExternalStore } from "react";
import { createStore, type Store } from "../../shared/store";
import { newUuid } from "../../shared/uuid";
import type { AssetView } from "../browser/assetView";
import { libraryScope, type LibraryScope, type SessionStore } from "../library/useLibrarySession";
import { IMAGE_FILTER } from "../assetForm/libraryFiles";
import { metadataOperations } from "../assetForm/metadata";
import { detailReducer, initialDetail, type DetailAction, type DetailState } from "./detailState";
import type { AssetFile, AssetImage } from "../../api/records";

export type DetailStore = Store<DetailState, DetailAction>;

interface DetailDeps {
  session: SessionStore;
  store: DetailStore;
  /** Reloads the page on screen with the search, filter and size in effect. */
  reloadCurrentPage: () => Promise<void>;
  showToast: (text: string, success: boolean) => void;
  /** Opens the browser's delete confirmation for an asset. */
  requestDelete: (asset: AssetView) => void;
}

/**
 * The detail editor's operations. Each one works on the asset for which it
 * was started; its results reach the editor's lists only while that same
 * opening of the editor is shown (see detailState).
 */
export function detailOperations({ session, store, reloadCurrentPage, showToast, requestDelete }: DetailDeps) {
  const dispatch = store.dispatch;
  const root = () => session.get().root;

  /** The asset shown and the number of this opening, or null while closed. */
  const shown = () => {
    const s = store.get();
    return s.asset === null ? null : { asset: s.asset, openId: s.openId };
  };

  const pick = async (filters: { name: string; extensions: string[] }[]) => {
    try {
      return await dialogs.pickFiles(filters);
    } catch (err) {
      console.error("Failed to open file dialog:", err);
      return [];
    }
  };

  const openDetail = async (asset: AssetView) => {
    dispatch({ type: "opened", asset });
    const { openId } = store.get();
    try {
      const [images, files] = await Promise.all([
        invoke("list_catalog_images", { assetId: asset.id }),
        invoke("list_catalog_files", { assetId: asset.id }),
      ]);
      dispatch({ type: "listsLoaded", openId, images, files });
    } catch (err) {
      console.error("listAssetImages/listAssetFiles failed:", err);
      dispatch({ type: "listsFailed", openId });
    }
  };

  const closeDetail = () => dispatch({ type: "closed" });

  const saveDetail = async () => {
    const s = store.get();
    const at = shown();
    if (at === null || s.saving) return;
    const name = s.name.trim();
    const tags = s.tags.trim();
    if (name === "") return dialogs.alert("Ponle nombre.", "warning");
    if (tags === "") return dialogs.alert("Pon tags.", "warning");
    const { openId } = at;
    dispatch({ type: "busy", openId, op: "saving", on: true });
    try {
      await invoke("update_catalog_asset", {
        input: { id: at.asset.id, name, tags, categories: s.categories },
      });
    } catch (err) {
      console.error("saveDetail failed:", err);
      showToast(messageOr(err, "No se pudo actualizar el asset."), false);
      dispatch({ type: "busy", openId, op: "saving", on: false });
      return;
    }
    // Closes the editor it was started from, never one opened since; the
    // reload then shows as loading, like any page load.
    if (store.get().openId === openId) closeDetail();
    await reloadCurrentPage();
    showToast("Cambios guardados", true);
  };

  /**
   * Imports or copies each path, one after the other, then registers it;
   * failures are only logged. `place` and `register` send through `lib`, the
   * library open at the click: once another one is chosen, the paths left
   * fail unsent.
   */
  const addEach = async (
    op: "addingImages" | "addingFiles",
    lib: LibraryScope,
    paths: string[],
    place: (r: string, path: string, assetId: string) => Promise<string>,
    register: (assetId: string, relPath: string) => Promise<AssetImage | AssetFile>,
    added: (openId: number, record: AssetImage | AssetFile) => DetailAction,
    label: string,
  ) => {
    const at = shown();
    if (at === null || lib.root === "" || paths.length === 0) return;
    const { asset, openId } = at;
    dispatch({ type: "busy", openId, op, on: true });
    // The shell runs commands one after the other in the order they are sent,
    // so the next path is sent right behind this one's registration: it still
    // runs after it, without waiting for that answer to come back first.
    const start = (i: number) => {
      if (i >= paths.length) return undefined;
      let placing: Promise<string>;
      try {
        placing = place(lib.root, paths[i] as string, asset.id);
      } catch (err) {
        placing = Promise.reject(err);
      }
      placing.catch(() => undefined); // awaited in its turn
      return placing;
    };
    try {
      let placing = start(0);
      for (let i = 0; i < paths.length; i++) {
        let following: Promise<string> | undefined;
        try {
          const relPath = (await (placing as Promise<string>)).replaceAll("\\", "/");
          const registering = register(asset.id, relPath);
          following = start(i + 1);
          dispatch(added(openId, await registering));
        } catch (err) {
          console.error(label, paths[i], err);
        }
        placing = following ?? start(i + 1);
      }
    } finally {
      dispatch({ type: "busy", openId, op, on: false });
    }
    // The page on screen belongs to the library open now.
    if (lib.current()) await reloadCurrentPage();
  };

  const addDetailImages = async () => {
    if (shown() === null || store.get().addingImages) return;
    const lib = libraryScope(session);
    const paths = await pick([IMAGE_FILTER]);
    await addEach(
      "addingImages",
      lib,
      paths,
      (r, path) => lib.invoke("import_cover_to_library", { rootDir: r, coverSourcePath: path }),
      (assetId, relPath) => lib.invoke("add_catalog_image", { assetId, relPath }),
      (openId, image) => ({ type: "imageAdded", openId, image }),
      "addDetailImages failed for",
    );
  };

  const addDetailFiles = async () => {
    if (shown() === null || store.get().addingFiles) return;
    const lib = libraryScope(session);
    const paths = await pick([]);
    await addEach(
      "addingFiles",
      lib,
      paths,
      async (r, path, assetId) =>
        (await lib.invoke("copy_asset_file", { input: { root_dir: r, source_path: path, asset_id: assetId } }))
          .asset_rel_path,
      (assetId, relPath) => lib.invoke("add_catalog_file", { assetId, relPath }),
      (openId, file) => ({ type: "fileAdded", openId, file }),
      "addDetailFiles failed for",
    );
  };

  /**
   * "Generar portada": the job makes a cover from the asset's files and adds
   * it as its image; the editor then shows it as the cover, and the grid's
   * card with it.
   */
  const generateCover = async () => {
    const at = shown();
    if (at === null || store.get().makingCover) return;
    const lib = libraryScope(session);
    if (lib.root === "") return;
    const { asset, openId } = at;
    dispatch({ type: "busy", openId, op: "makingCover", on: true });
    let made: string | null = null;
    try {
      const answer = await lib.invoke("generate_asset_cover", {
        rootDir: lib.root,
        assetId: asset.id,
        jobId: `cover-${newUuid()}`,
      });
      if (answer.cover === null) {
        const why = answer.reasons[0]?.reason;
        dialogs.alert(`No se pudo generar una portada${why ? `: ${why}` : "."}`, "warning");
        return;
      }
      made = answer.cover.replaceAll("\\", "/");
      const images = await lib.invoke("list_catalog_images", { assetId: asset.id });
      const image = images.find((i) => i.rel_path === made);
      if (image !== undefined) dispatch({ type: "imageAdded", openId, image });
    } catch (err) {
      console.error("generate_asset_cover failed:", err);
      dialogs.alert(messageOr(err, "No se pudo generar una portada."), "error");
    } finally {
      dispatch({ type: "busy", openId, op: "makingCover", on: false });
    }
    if (made !== null && lib.current()) await reloadCurrentPage();
  };

  /**
   * The catalogue row goes first; its answer names the file to remove from
   * disk. Once the row is gone the entry leaves the list, even when the
   * file could not be removed (the failure is still shown).
   */
  const removeEntry = async (
    kind: "image" | "file",
    id: string,
    dropRow: (assetId: string) => Promise<{ rel_path: string }>,
    label: string,
    fallback: string,
  ) => {
    const at = shown();
    const r = root();
    if (at === null || r === "") return;
    const { asset, openId } = at;
    dispatch({ type: "removing", openId, kind, id, on: true });
    let rowGone = false;
    try {
      const deleted = await dropRow(asset.id);
      rowGone = true;
      await invoke("delete_local_file", { input: { root_dir: r, rel_path: deleted.rel_path } });
    } catch (err) {
      console.error(label, err);
      dialogs.alert(messageOr(err, fallback), "error");
    } finally {
      dispatch({ type: "removing", openId, kind, id, on: false });
    }
    if (!rowGone) return;
    dispatch(kind === "image" ? { type: "imageRemoved", openId, id } : { type: "fileRemoved", openId, id });
    await reloadCurrentPage();
  };

  const removeDetailImage = (image: AssetImage) =>
    removeEntry(
      "image",
      image.id,
      (assetId) => invoke("delete_catalog_image", { assetId, imageId: image.id }),
      "removeDetailImage failed:",
      "No se pudo borrar la imagen.",
    );

  const removeDetailFile = async (file: AssetFile) => {
    if (store.get().files.length <= 1) {
      dialogs.alert("El asset necesita al menos un archivo.", "warning");
      return;
    }
    await removeEntry(
      "file",
      file.id,
      (assetId) => invoke("delete_catalog_file", { assetId, fileId: file.id }),
      "removeDetailFile failed:",
      "No se pudo borrar el archivo.",
    );
  };

  /** Reveals the main file as the card had it when the editor opened. */
  const revealMainFile = async () => {
    const at = shown();
    if (at === null) return;
    try {
      await opener.revealFile(at.asset.source_path);
    } catch (err) {
      console.error("explorer reveal failed:", err);
    }
  };

  const deleteAsset = () => {
    const at = shown();
    if (at === null) return;
    closeDetail();
    requestDelete(at.asset);
  };

  return {
    openDetail,
    closeDetail,
    saveDetail,
    addDetailImages,
    addDetailFiles,
    generateCover,
    removeDetailImage,
    removeDetailFile,
    revealMainFile,
    deleteAsset,
    ...metadataOperations(dispatch),
    step: (delta: 1 | -1) => dispatch({ type: "stepped", delta }),
    choose: (index: number) => dispatch({ type: "imageChosen", index }),
    /** An asset was deleted elsewhere: an editor showing it closes. */
    assetDeleted(id: string) {
      if (store.get().asset?.id === id) closeDetail();
    },
  };
}

export type DetailOperations = ReturnType<typeof detailOperations>;

/**
 * The editor's store, made once, and whether the editor is open. The root
 * view follows only that flag; the editor's view follows the whole state.
 */
export function useDetailEditor(): [boolean, DetailStore] {
  const [store] = useState(() => createStore(detailReducer, initialDetail));
  const isOpen = () => store.get().asset !== null;
  const open = useSyncExternalStore(store.subscribe, isOpen, isOpen);
  return [open, store];
}
