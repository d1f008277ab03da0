// The automatic cover of the new-asset dialog: made for the file list of the
// moment, dropped when that list or the hand-chosen covers change, and a
// result for an older list never joins the form.

import { afterEach, describe, expect, it, vi } from "vitest";
import { installStandInBridge } from "../../api/standInBridge";
import { createStore } from "../../shared/store";
import { initialSession, sessionReducer } from "../library/sessionState";
import { newAssetOperations } from "./newAssetOperations";
import {
  initialNewAsset,
  newAssetReducer,
  saveBlocker,
  wantsAutoCover,
  type NewAssetAction,
  type NewAssetState,
} from "./newAssetState";

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

const run = (actions: NewAssetAction[], from: NewAssetState = initialNewAsset) => actions.reduce(newAssetReducer, from);
const cover = (n: number) => ({ relPath: `covers/cover_${n}.jpg`, previewUrl: `u${n}` });
const filled = { name: "Hero", tags: "model" };

describe("automatic cover state", () => {
  const withAuto = run([
    { type: "filesAdded", paths: ["/src/hero.obj"] },
    { type: "autoCoverStarted", gen: 1 },
    { type: "autoCoverMade", gen: 1, cover: cover(1) },
    { type: "autoCoverEnded", gen: 1 },
  ]);

  it("a cover made for the current file list joins the form, marked", () => {
    expect(withAuto.covers).toEqual([{ ...cover(1), auto: true }]);
    expect(withAuto.makingCover).toBe(false);
    expect(saveBlocker({ ...withAuto, ...filled }, "/lib")).toBeNull();
  });

  // Each row changes the form while a cover is made for generation 1, then
  // the cover of generation 1 arrives: it must not land.
  it.each<[string, NewAssetAction]>([
    ["a file added", { type: "filesAdded", paths: ["/src/b.mp4"] }],
    ["a file removed", { type: "fileRemoved", path: "/src/a.obj" }],
    ["a cover chosen by hand", { type: "coverImported", cover: cover(9) }],
    ["a save", { type: "saved" }],
    ["another library", { type: "libraryChanged" }],
  ])("%s: the older result does not land", (_, change) => {
    const s = run([
      { type: "filesAdded", paths: ["/src/a.obj"] },
      { type: "autoCoverStarted", gen: 1 },
      change,
      { type: "autoCoverMade", gen: 1, cover: cover(1) },
      { type: "autoCoverEnded", gen: 1 },
    ]);
    expect(s.covers.some((c) => c.relPath === cover(1).relPath)).toBe(false);
    expect(s.autoGen).toBe(2);
    expect(s.makingCover).toBe(false);
  });

  it.each<[string, NewAssetAction, string[]]>([
    ["a file added", { type: "filesAdded", paths: ["/src/b.mp4"] }, []],
    ["a file removed", { type: "fileRemoved", path: "/src/hero.obj" }, []],
    ["a cover chosen by hand", { type: "coverImported", cover: cover(9) }, [cover(9).relPath]],
  ])("%s drops the automatic cover", (_, change, left) => {
    const s = newAssetReducer(withAuto, change);
    expect(s.covers.map((c) => c.relPath)).toEqual(left);
    expect(s.autoGen).toBe(withAuto.autoGen + 1);
  });

  it("a change that changes nothing keeps it", () => {
    for (const a of [
      { type: "filesAdded", paths: [] },
      { type: "fileRemoved", path: "/src/none.obj" },
      { type: "coverRemoved", relPath: "covers/none.jpg" },
    ] as NewAssetAction[])
      expect(newAssetReducer(withAuto, a)).toBe(withAuto);
  });

  it("a cover does not land beside covers chosen by hand", () => {
    const s = run([
      { type: "coverImported", cover: cover(9) },
      { type: "filesAdded", paths: ["/src/a.obj"] },
      { type: "autoCoverMade", gen: 2, cover: cover(1) },
    ]);
    expect(s.covers).toEqual([cover(9)]);
  });

  it.each<[string, Partial<NewAssetState>, boolean]>([
    ["a model", { files: ["/a/x.FBX"] }, true],
    ["a sound and a text", { files: ["/a/n.txt", "/a/s.flac"] }, true],
    ["a .blend and a text", { files: ["/a/x.blend", "/a/n.txt"] }, false],
    ["no files", { files: [] }, false],
    ["one being made", { files: ["/a/x.pdf"], makingCover: true }, false],
    ["a hand cover", { files: ["/a/x.pdf"], covers: [cover(9)] }, false],
    ["an automatic cover", { files: ["/a/x.pdf"], covers: [{ ...cover(1), auto: true }] }, false],
  ])("wanted with %s: %s", (_, form, wanted) => {
    expect(wantsAutoCover({ ...initialNewAsset, ...form })).toBe(wanted);
  });

  it("while it is made and no cover is there, the save waits for it", () => {
    const making = { ...initialNewAsset, ...filled, files: ["/a/x.pdf"], makingCover: true };
    expect(saveBlocker(making, "/lib")).toBe("Espera, estoy haciendo la portada...");
    expect(saveBlocker({ ...making, makingCover: false }, "/lib")).toBe("Subí al menos una imagen.");
  });
});

describe("automatic cover over the bridge", () => {
  const setup = (answers: Parameters<typeof installStandInBridge>[0]) => {
    const session = createStore(sessionReducer, initialSession);
    session.dispatch({ type: "rootChosen", root: "/lib/A" });
    const sent = installStandInBridge({
      cancel_job: () => true,
      delete_local_file: () => null,
      create_catalog_asset: () => ({}),
      copy_asset_file: ({ input }: { input: { source_path: string } }) => ({
        asset_rel_path: `assets/x/${input.source_path.split("/").pop()}`,
      }),
      ...answers,
    });
    const store = createStore(newAssetReducer, { ...initialNewAsset, open: true });
    const ops = newAssetOperations({ session, store, reloadFirstPage: async () => undefined, showToast: () => undefined });
    const args = (cmd: string) => sent.sent.filter((c) => c.cmd === cmd).map((c) => c.args as Record<string, unknown>);
    return { sent, store, ops, args };
  };

  it("a cover of an older file list never lands and leaves covers/; the newer one does", async () => {
    let n = 0;
    const { sent, store, ops, args } = setup({
      make_cover: () => ({ cover: `covers/cover_${++n}.jpg`, source: null, reasons: [] }),
    });
    const first = sent.holdNext("make_cover");
    ops.addFiles(["/src/a.obj"]);
    await first.reached;
    expect(store.get().makingCover).toBe(true);
    const second = sent.holdNext("make_cover");
    ops.addFiles(["/src/b.mp4"]);
    await second.reached;
    const firstJob = args("make_cover")[0]!.jobId;
    expect(args("cancel_job")).toEqual([{ jobId: firstJob }]);
    expect(args("make_cover")[1]!.paths).toEqual(["/src/a.obj", "/src/b.mp4"]);

    // The older job answers last of all, after the newer one has landed.
    second.open();
    await vi.waitFor(() => expect(store.get().makingCover).toBe(false));
    first.open();
    await vi.waitFor(() => expect(args("delete_local_file")).toHaveLength(1));
    expect(store.get().covers).toEqual([{ relPath: "covers/cover_1.jpg", previewUrl: "kvo-file:/lib/A/covers/cover_1.jpg", auto: true }]);
    expect(args("delete_local_file")[0]).toEqual({ input: { root_dir: "/lib/A", rel_path: "covers/cover_2.jpg" } });
  });

  it("a change of the files drops the cover and its file and makes another; a hand choice replaces it", async () => {
    let n = 0;
    const { store, ops, args } = setup({
      make_cover: () => ({ cover: `covers/auto_${++n}.jpg`, source: null, reasons: [] }),
      "dialog.open": () => ["/src/hand.png"],
      import_cover_to_library: () => "covers/hand.jpg",
    });
    ops.addFiles(["/src/a.pdf", "/src/b.pdf"]);
    await vi.waitFor(() => expect(store.get().covers.map((c) => c.relPath)).toEqual(["covers/auto_1.jpg"]));
    ops.removeFile("/src/a.pdf");
    await vi.waitFor(() => expect(store.get().covers.map((c) => c.relPath)).toEqual(["covers/auto_2.jpg"]));
    expect(args("make_cover").map((a) => a.paths)).toEqual([["/src/a.pdf", "/src/b.pdf"], ["/src/b.pdf"]]);
    await ops.addCovers();
    expect(store.get().covers).toEqual([{ relPath: "covers/hand.jpg", previewUrl: "kvo-file:/lib/A/covers/hand.jpg" }]);
    expect(args("delete_local_file").map((a) => (a.input as { rel_path: string }).rel_path)).toEqual([
      "covers/auto_1.jpg",
      "covers/auto_2.jpg",
    ]);
    // With a cover chosen by hand, a further file makes none.
    ops.addFiles(["/src/c.mp4"]);
    expect(args("make_cover")).toHaveLength(2);
  });

  it("saving with the automatic cover keeps it as the asset's cover", async () => {
    const { store, ops, args } = setup({
      make_cover: () => ({ cover: "covers/auto.jpg", source: "/src/a.mkv", reasons: [] }),
    });
    ops.setName("Clip");
    ops.setTags("video");
    ops.addFiles(["/src/a.mkv"]);
    await vi.waitFor(() => expect(store.get().covers).toHaveLength(1));
    await ops.save();
    expect(args("create_catalog_asset")[0]!.input).toMatchObject({ cover_rel_paths: ["covers/auto.jpg"], categories: ["video"] });
    expect(args("delete_local_file")).toEqual([]);
  });

  it("files no cover can be made from start no job; a job without a cover leaves the form as it was", async () => {
    const { store, ops, args } = setup({
      make_cover: () => ({ cover: null, source: null, reasons: [{ path: "/src/a.obj", reason: "no faces" }] }),
    });
    vi.spyOn(console, "info").mockImplementation(() => undefined);
    ops.addFiles(["/src/a.blend", "/src/notes.txt"]);
    expect(args("make_cover")).toEqual([]);
    ops.addFiles(["/src/a.obj"]);
    await vi.waitFor(() => expect(store.get().makingCover).toBe(false));
    expect(args("make_cover")).toHaveLength(1);
    expect(store.get().covers).toEqual([]);
  });
});
