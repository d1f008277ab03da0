import { describe, expect, it } from "vitest";
import type { AssetRow } from "../../api/records";
import { fileExtension, isPlayable, toAssetView, typeBadgeText } from "./assetView";

function row(over: Partial<AssetRow>): AssetRow {
  return {
    id: "a1",
    name: "Chair",
    tags: "wood, prop",
    asset_rel_path: "assets/a1/chair.fbx",
    cover_rel_path: "covers/cover_x.jpg",
    created_at: "1700000000",
    file_count: 1,
    categories: ["3d"],
    ...over,
  };
}

describe("toAssetView", () => {
  it.each([
    ["/data/Lib", "assets/a1/m.fbx", "/data/Lib/assets/a1/m.fbx"],
    ["/data/Lib/", "assets/a1/m.fbx", "/data/Lib/assets/a1/m.fbx"],
    ["/data/Lib//\\", "assets/a1/m.fbx", "/data/Lib/assets/a1/m.fbx"],
    ["C:\\Lib\\", "assets\\a1\\m.fbx", "C:\\Lib/assets/a1/m.fbx"],
    ["/data/Lib", "", "/data/Lib/"],
    ["/", "assets/a1/m.fbx", "/assets/a1/m.fbx"],
  ])("root %j + %j gives %j", (root, rel, expected) => {
    const view = toAssetView(root, row({ asset_rel_path: rel, cover_rel_path: rel }));
    expect(view.source_path).toBe(expected);
    expect(view.cover_path).toBe(expected);
  });

  it("keeps the row's identity fields and categories", () => {
    const view = toAssetView("/l", row({ file_count: 3, categories: ["image", "audio"] }));
    expect(view).toEqual({
      id: "a1",
      name: "Chair",
      tags: "wood, prop",
      source_path: "/l/assets/a1/chair.fbx",
      cover_path: "/l/covers/cover_x.jpg",
      file_count: 3,
      categories: ["image", "audio"],
    });
  });
});

describe("type badge", () => {
  it.each([
    [2, "/l/assets/a/x.fbx", "2 FILES"],
    [3, "/l/assets/a/README", "3 FILES"],
    [1, "/l/assets/a/model.fbx", "FBX"],
    [1, "/l/assets/a/scene.tar.gz", "GZ"],
    [1, "/l/assets/a/README", "FILE"],
    [1, "/l/my.dir/assets/a/README", "FILE"],
    [1, "/l/assets/a/trailing.", "FILE"],
    [0, "/l/", "FILE"],
    [1, "/l/assets/a/Song.Mp3", "MP3"],
  ])("file_count %i, %s → %s", (file_count, source_path, expected) => {
    expect(typeBadgeText({ file_count, source_path })).toBe(expected);
  });

  it.each([
    ["/a/b/model.fbx", "fbx"],
    ["/a.b/c", ""],
    ["name", ""],
    [".hidden", "hidden"],
  ])("extension of %s is %j", (path, ext) => {
    expect(fileExtension(path)).toBe(ext);
  });
});

describe("play badge", () => {
  it.each([
    [["audio"], true],
    [["video"], true],
    [["image", "audio"], true],
    [["image"], false],
    [[], false],
    [["Audio"], false],
  ])("categories %j → %s", (categories, expected) => {
    expect(isPlayable({ categories })).toBe(expected);
  });
});
