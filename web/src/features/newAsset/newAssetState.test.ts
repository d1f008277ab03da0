import { describe, expect, it } from "vitest";
import {
  categoriesForSave,
  categoryByExtension,
  initialNewAsset,
  newAssetReducer,
  saveBlocker,
  type NewAssetAction,
  type NewAssetState,
} from "./newAssetState";

const run = (actions: NewAssetAction[], from: NewAssetState = initialNewAsset) => actions.reduce(newAssetReducer, from);
const cover = (n: number) => ({ relPath: `covers/cover_${n}.jpg`, previewUrl: `u${n}` });

describe("default category", () => {
  it.each([
    ["fbx", "3d"],
    ["blend", "3d"],
    ["stl", "3d"],
    ["ply", "3d"],
    ["dae", "3d"],
    ["3ds", "3d"],
    ["tga", "image"],
    ["gif", "image"],
    ["tif", "image"],
    ["tiff", "image"],
    ["bmp", "image"],
    ["avif", "image"],
    ["heic", "image"],
    ["webm", "video"],
    ["mkv", "video"],
    ["m4v", "video"],
    ["ogg", "audio"],
    ["flac", "audio"],
    ["m4a", "audio"],
    ["docx", "document"],
    ["txt", null],
    ["gz", null],
    ["", null],
  ])("%s → %s", (ext, category) => {
    expect(categoryByExtension(ext)).toBe(category);
  });

  it.each([
    [[], ["assets/x/hero.FBX"], ["3d"]],
    [[], ["assets/x/notes.txt", "assets/x/hero.fbx"], []],
    [[], ["assets/x/hero.fbx", "assets/x/song.mp3"], ["3d"]],
    [[], ["assets/x/archive.tar.gz"], []],
    [[], ["assets/x/README"], []],
    [[], ["assets/x/scan.TIFF", "assets/x/hero.stl"], ["image"]],
    [[], ["assets/x/take.mkv"], ["video"]],
    [[], ["assets/x.png/README"], []],
    [["audio", "3d"], ["assets/x/hero.fbx"], ["audio", "3d"]],
  ] as const)("chosen %j, copied %j → %j", (chosen, copied, expected) => {
    expect(categoriesForSave([...chosen], [...copied])).toEqual(expected);
  });
});

describe("save checks", () => {
  const full = run([
    { type: "filesAdded", paths: ["/src/a.fbx"] },
    { type: "nameChanged", text: "Hero" },
    { type: "tagsChanged", text: "model" },
    { type: "coverImportStarted" },
    { type: "coverImported", cover: cover(1) },
    { type: "coverImportEnded" },
  ]);

  it("pass on a complete form", () => {
    expect(saveBlocker(full, "/lib")).toBeNull();
  });

  // Each row breaks the form in several ways: the first failing check speaks.
  it.each([
    ["", full, "Selecciona la carpeta de Library primero."],
    ["/lib", { ...full, files: [], name: " ", covers: [] }, "Arrastra o selecciona al menos un archivo."],
    ["/lib", { ...full, name: " \t", tags: "" }, "Ponle nombre."],
    ["/lib", { ...full, tags: "  ", importingCovers: true }, "Pon tags."],
    ["/lib", { ...full, importingCovers: true, covers: [] }, "Espera, estoy importando las imágenes..."],
    ["/lib", { ...full, covers: [] }, "Subí al menos una imagen."],
  ])("root %j → %s", (root, state, alert) => {
    expect(saveBlocker(state, root)).toBe(alert);
  });
});

describe("form transitions", () => {
  it("the same file twice is listed twice and one removal takes both", () => {
    const s = run([
      { type: "filesAdded", paths: ["/a/x.fbx", "/a/y.png"] },
      { type: "filesAdded", paths: ["/a/x.fbx"] },
    ]);
    expect(s.files).toEqual(["/a/x.fbx", "/a/y.png", "/a/x.fbx"]);
    expect(newAssetReducer(s, { type: "fileRemoved", path: "/a/x.fbx" }).files).toEqual(["/a/y.png"]);
  });

  it("categories keep the order chosen; a second click removes one", () => {
    const s = run([
      { type: "categoryToggled", value: "video" },
      { type: "categoryToggled", value: "3d" },
      { type: "categoryToggled", value: "audio" },
      { type: "categoryToggled", value: "3d" },
    ]);
    expect(s.categories).toEqual(["video", "audio"]);
  });

  it("closing keeps the form; a save clears it and closes; a new library clears it and leaves the dialog", () => {
    const filled = run([
      { type: "opened" },
      { type: "filesAdded", paths: ["/a/x.fbx"] },
      { type: "nameChanged", text: "n" },
      { type: "categoryToggled", value: "3d" },
      { type: "coverImported", cover: cover(1) },
      { type: "coverImported", cover: cover(2) },
      { type: "coverRemoved", relPath: cover(1).relPath },
    ]);
    const closed = newAssetReducer(filled, { type: "closed" });
    expect(closed).toEqual({ ...filled, open: false });
    const cleared = { files: [], name: "", tags: "", categories: [], covers: [], autoGen: filled.autoGen + 1 };
    expect(run([{ type: "saveStarted" }, { type: "saved" }, { type: "saveEnded" }], filled)).toEqual({
      ...filled,
      ...cleared,
      open: false,
      saving: false,
    });
    expect(newAssetReducer(filled, { type: "libraryChanged" })).toEqual({ ...filled, ...cleared });
  });
});
