import { describe, expect, it } from "vitest";
import type { AssetImage } from "../../api/records";
import type { AssetView } from "../browser/assetView";
import {
  clampIndex,
  detailReducer,
  initialDetail,
  removeButton,
  stepIndex,
  type DetailAction,
  type DetailState,
} from "./detailState";

const asset = (id: string): AssetView => ({
  id,
  name: `Name ${id}`,
  tags: "t1, t2",
  source_path: `/lib/assets/${id}/main.fbx`,
  cover_path: `/lib/covers/cover_${id}.jpg`,
  file_count: 2,
  categories: ["3d", "bogus", "audio"],
});
const image = (id: string): AssetImage => ({ id, asset_id: "a", rel_path: `covers/cover_${id}.jpg`, position: 0 });
const run = (actions: DetailAction[], from: DetailState = initialDetail) => actions.reduce(detailReducer, from);

describe("index rules", () => {
  it.each([
    [0, -1, 3, 2],
    [2, 1, 3, 0],
    [1, 1, 3, 2],
    [0, 1, 1, 0],
    [0, -1, 0, 0],
  ] as const)("step from %i by %i over %i → %i", (index, delta, count, expected) => {
    expect(stepIndex(index, delta, count)).toBe(expected);
  });

  it.each([
    [2, 2, 1],
    [1, 3, 1],
    [0, 0, 0],
    [5, 1, 0],
  ])("clamp %i to %i entries → %i", (index, count, expected) => {
    expect(clampIndex(index, count)).toBe(expected);
  });
});

describe("remove buttons", () => {
  it.each([
    ["image", 1, false, { label: "×", disabled: true, title: "El asset necesita al menos una imagen" }],
    ["image", 3, false, { label: "×", disabled: false, title: "Quitar imagen" }],
    ["image", 3, true, { label: "…", disabled: true, title: "Quitar imagen" }],
    ["file", 1, false, { label: "×", disabled: true, title: "El asset necesita al menos un archivo" }],
    ["file", 2, true, { label: "…", disabled: true, title: "Quitar archivo" }],
    ["file", 2, false, { label: "×", disabled: false, title: "Quitar archivo" }],
  ] as const)("%s of %i, removing %s", (kind, count, removing, expected) => {
    expect(removeButton(kind, count, removing)).toEqual(expected);
  });
});

describe("editor transitions", () => {
  const opened = run([
    { type: "opened", asset: asset("a") },
    { type: "listsLoaded", openId: 1, images: [image("1"), image("2"), image("3")], files: [] },
  ]);

  it("opens with the card's values, loads both lists, keeps known categories only", () => {
    expect(opened).toMatchObject({ name: "Name a", tags: "t1, t2", categories: ["3d", "audio"], loading: false, current: 0 });
    expect(opened.images).toHaveLength(3);
  });

  it("an added image becomes current; removing the current last makes the new last current", () => {
    const added = detailReducer(opened, { type: "imageAdded", openId: 1, image: image("4") });
    expect(added.current).toBe(3);
    const removed = detailReducer(added, { type: "imageRemoved", openId: 1, id: "4" });
    expect(removed.images.map((i) => i.id)).toEqual(["1", "2", "3"]);
    expect(removed.current).toBe(2);
  });

  it("results of an editor closed since, or opened again on another asset, change nothing shown", () => {
    const busy = detailReducer(opened, { type: "busy", openId: 1, op: "addingImages", on: true });
    const other = run([{ type: "closed" }, { type: "opened", asset: asset("b") }], busy);
    expect(other.openId).toBe(2);
    expect(other.addingImages).toBe(false);
    const late = run(
      [
        { type: "imageAdded", openId: 1, image: image("x") },
        { type: "listsLoaded", openId: 1, images: [image("y")], files: [] },
        { type: "busy", openId: 1, op: "addingImages", on: false },
      ],
      other,
    );
    expect(late).toBe(other);
    expect(detailReducer(run([{ type: "closed" }], busy), { type: "imageAdded", openId: 1, image: image("x") }).images).toEqual([]);
  });

  it("the end of one removal leaves a later removal's mark", () => {
    const s = run(
      [
        { type: "removing", openId: 1, kind: "image", id: "1", on: true },
        { type: "removing", openId: 1, kind: "image", id: "2", on: true },
        { type: "removing", openId: 1, kind: "image", id: "1", on: false },
      ],
      opened,
    );
    expect(s.removingImage).toBe("2");
  });

  it("closing drops the edits and the lists", () => {
    const s = run([{ type: "nameChanged", text: "x" }, { type: "stepped", delta: -1 }, { type: "closed" }], opened);
    expect(s).toMatchObject({ asset: null, name: "", tags: "", categories: [], images: [], files: [], current: 0 });
  });
});
