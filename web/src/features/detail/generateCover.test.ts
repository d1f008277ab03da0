// "Generar portada" in the editor: offered for an asset without an image
// whose files can give one; the new image becomes the editor's cover and the
// grid's, and a result for an editor closed since stays out of the one shown.

import { afterEach, describe, expect, it, vi } from "vitest";
import type { AssetFile, AssetImage } from "../../api/records";
import { installStandInBridge } from "../../api/standInBridge";
import { createStore } from "../../shared/store";
import type { AssetView } from "../browser/assetView";
import { initialSession, sessionReducer } from "../library/sessionState";
import { detailOperations } from "./detailOperations";
import { detailReducer, initialDetail, offersCover, type DetailState } from "./detailState";

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

const file = (rel: string): AssetFile => ({ id: rel, asset_id: "a", rel_path: rel, position: 0 });
const image = (rel: string): AssetImage => ({ id: `img-${rel}`, asset_id: "a", rel_path: rel, position: 0 });
const asset = (id: string): AssetView => ({
  id,
  name: id,
  tags: "t",
  source_path: `/lib/assets/${id}/m.obj`,
  cover_path: "",
  file_count: 1,
  categories: [],
});

describe("offered", () => {
  const open = { ...initialDetail, asset: asset("a"), loading: false };
  it.each<[string, Partial<DetailState>, boolean]>([
    ["a model", { files: [file("assets/a/hero.OBJ")] }, true],
    ["a PDF beside a text", { files: [file("assets/a/n.txt"), file("assets/a/m.pdf")] }, true],
    ["a .blend only", { files: [file("assets/a/x.blend")] }, false],
    ["a Word document only", { files: [file("assets/a/x.docx")] }, false],
    ["an image already", { files: [file("assets/a/s.mp3")], images: [image("covers/c.jpg")] }, false],
    ["the lists still loading", { files: [file("assets/a/s.mp3")], loading: true }, false],
  ])("with %s: %s", (_, state, offered) => {
    expect(offersCover({ ...open, ...state })).toBe(offered);
  });
});

describe("over the bridge", () => {
  function setup(answers: Parameters<typeof installStandInBridge>[0] = {}) {
    const session = createStore(sessionReducer, initialSession);
    session.dispatch({ type: "rootChosen", root: "/lib" });
    const sent = installStandInBridge({
      list_catalog_images: () => [image("covers/made.jpg")],
      list_catalog_files: () => [file("assets/a/hero.stl")],
      generate_asset_cover: () => ({ cover: "covers/made.jpg", reasons: [] }),
      "dialog.message": () => null,
      ...answers,
    });
    const store = createStore(detailReducer, initialDetail);
    const reloadCurrentPage = vi.fn(() => Promise.resolve());
    const ops = detailOperations({
      session,
      store,
      reloadCurrentPage,
      showToast: () => undefined,
      requestDelete: () => undefined,
    });
    return { sent, store, ops, reloadCurrentPage };
  }

  /** The editor open on asset "a", with a model and no image, and the job held back. */
  const openWithoutImages = (store: ReturnType<typeof setup>["store"], sent: ReturnType<typeof setup>["sent"]) => {
    store.dispatch({ type: "opened", asset: asset("a") });
    store.dispatch({ type: "listsLoaded", openId: store.get().openId, images: [], files: [file("assets/a/hero.stl")] });
    return sent.holdNext("generate_asset_cover");
  };

  it("the made image becomes the editor's cover and the grid is reloaded", async () => {
    const { sent, store, ops, reloadCurrentPage } = setup();
    const gate = openWithoutImages(store, sent);
    const making = ops.generateCover();
    await gate.reached;
    expect(store.get().makingCover).toBe(true);
    await ops.generateCover(); // a second click while it runs
    gate.open();
    await making;
    expect(sent.names().filter((n) => n === "generate_asset_cover")).toHaveLength(1);
    expect(sent.sent[0]!.args).toMatchObject({ rootDir: "/lib", assetId: "a" });
    expect(store.get()).toMatchObject({ images: [image("covers/made.jpg")], current: 0, makingCover: false });
    expect(offersCover(store.get())).toBe(false);
    expect(reloadCurrentPage).toHaveBeenCalledTimes(1);
  });

  it("a cover made after the editor was opened on another asset stays out of it", async () => {
    const { sent, store, ops, reloadCurrentPage } = setup();
    const gate = openWithoutImages(store, sent);
    const making = ops.generateCover();
    await gate.reached;
    store.dispatch({ type: "opened", asset: asset("b") });
    gate.open();
    await making;
    expect(store.get()).toMatchObject({ asset: { id: "b" }, images: [], makingCover: false });
    expect(reloadCurrentPage).toHaveBeenCalledTimes(1); // the card of "a" still gets its picture
  });

  it("no cover from the files says why and changes nothing", async () => {
    const { store, ops, sent, reloadCurrentPage } = setup({
      generate_asset_cover: () => ({ cover: null, reasons: [{ path: "/lib/assets/a/hero.stl", reason: "the model has no faces" }] }),
    });
    store.dispatch({ type: "opened", asset: asset("a") });
    await ops.generateCover();
    expect(sent.sent.find((c) => c.cmd === "dialog.message")?.args).toEqual({
      message: "No se pudo generar una portada: the model has no faces",
      kind: "warning",
    });
    expect(store.get()).toMatchObject({ images: [], makingCover: false });
    expect(reloadCurrentPage).not.toHaveBeenCalled();
  });
});
