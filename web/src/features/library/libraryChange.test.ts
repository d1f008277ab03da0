// The operations that send several commands, driven over a stand-in bridge:
// once another library is chosen, none of their further commands is sent.

import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installStandInBridge } from "../../api/standInBridge";
import { createStore } from "../../shared/store";
import type { AssetView } from "../browser/assetView";
import { detailOperations } from "../detail/detailOperations";
import { detailReducer, initialDetail } from "../detail/detailState";
import { newAssetOperations } from "../newAsset/newAssetOperations";
import { initialNewAsset, newAssetReducer, type NewAssetState } from "../newAsset/newAssetState";
import { initialSession, sessionReducer } from "./sessionState";

const A = "/lib/A";
const ASSET: AssetView = {
  id: "a1",
  name: "Chair",
  tags: "t",
  source_path: `${A}/assets/a1/chair.fbx`,
  cover_path: `${A}/covers/cover_1.jpg`,
  file_count: 1,
  categories: [],
};

let errors: unknown[][];
beforeEach(() => {
  errors = [];
  vi.spyOn(console, "error").mockImplementation((...args: unknown[]) => void errors.push(args));
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

function openSession() {
  const session = createStore(sessionReducer, initialSession);
  session.dispatch({ type: "rootChosen", root: A });
  return session;
}

/** Commands whose answers the operations below need. */
function bridge(picked: string[]) {
  let n = 0;
  return installStandInBridge({
    "dialog.open": () => picked,
    "dialog.message": () => null,
    copy_asset_file: (a: { input: { source_path: string; asset_id: string } }) => ({
      asset_rel_path: `assets/${a.input.asset_id}/${a.input.source_path.split("/").pop()}`,
    }),
    import_cover_to_library: () => `covers/cover_${++n}.jpg`,
    create_catalog_asset: () => ({}),
    add_catalog_file: (a: { assetId: string; relPath: string }) => ({
      id: `f${++n}`,
      asset_id: a.assetId,
      rel_path: a.relPath,
      position: n,
    }),
  });
}

/** Runs `op` with its first `cmd` held while the folders `roots` are chosen, then lets that call go. */
async function chooseWhileHeld(
  sent: ReturnType<typeof bridge>,
  session: ReturnType<typeof openSession>,
  cmd: string,
  roots: string[],
  op: () => Promise<void>,
) {
  const gate = sent.holdNext(cmd);
  const running = op();
  await gate.reached;
  for (const root of roots) session.dispatch({ type: "rootChosen", root });
  gate.open();
  await running;
}

// Folder choices made while the operation's first command is under way.
const CHANGES: [string, string[], boolean][] = [
  ["another folder", ["/lib/B"], true],
  ["another folder, then the first one again", ["/lib/B", A], true],
  ["the same folder again", [A], false],
];

describe("a library change stops an operation started under the old library", () => {
  it.each(CHANGES)("the new-asset save: %s", async (_name, roots, stops) => {
    const session = openSession();
    const sent = bridge([]);
    const form: NewAssetState = {
      ...initialNewAsset,
      open: true,
      files: ["/src/a.fbx", "/src/b.txt"],
      name: "Chair",
      tags: "wood",
      covers: [{ relPath: "covers/c.jpg", previewUrl: "" }],
    };
    const store = createStore(newAssetReducer, form);
    const toasts: [string, boolean][] = [];
    const reloadFirstPage = vi.fn(async () => {});
    const ops = newAssetOperations({
      session,
      store,
      reloadFirstPage,
      showToast: (text, success) => void toasts.push([text, success]),
    });

    await chooseWhileHeld(sent, session, "copy_asset_file", roots, ops.save);

    if (!stops) {
      expect(sent.names()).toEqual(["copy_asset_file", "copy_asset_file", "create_catalog_asset"]);
      expect(toasts).toEqual([["Asset creado", true]]);
      return;
    }
    // The copy sent before the change lands in the old library; nothing else is sent.
    expect(sent.names()).toEqual(["copy_asset_file"]);
    expect(toasts).toEqual([["No se pudo guardar el asset.", false]]);
    expect(errors.map((e) => e[0])).toEqual(["onSave failed:"]);
    expect(reloadFirstPage).not.toHaveBeenCalled();
    expect(store.get()).toEqual({ ...form, saving: false });
  });

  it.each(CHANGES)("the editor's add of files: %s", async (_name, roots, stops) => {
    const session = openSession();
    const sent = bridge(["/src/1.txt", "/src/2.txt"]);
    const store = createStore(detailReducer, initialDetail);
    const reloadCurrentPage = vi.fn(async () => undefined);
    const ops = detailOperations({
      session,
      store,
      reloadCurrentPage,
      showToast: () => undefined,
      requestDelete: () => undefined,
    });
    store.dispatch({ type: "opened", asset: ASSET });
    store.dispatch({ type: "listsLoaded", openId: store.get().openId, images: [], files: [] });

    await chooseWhileHeld(sent, session, "copy_asset_file", roots, ops.addDetailFiles);

    const commands = sent.names().filter((c) => c !== "dialog.open");
    if (!stops) {
      expect(commands).toEqual(["copy_asset_file", "add_catalog_file", "copy_asset_file", "add_catalog_file"]);
      expect(reloadCurrentPage).toHaveBeenCalledTimes(1);
      return;
    }
    // The copy already sent is not registered, the second path is not copied;
    // each is logged as a failed add, and the new library's page is not reloaded.
    expect(commands).toEqual(["copy_asset_file"]);
    expect(errors.map((e) => e.slice(0, 2))).toEqual([
      ["addDetailFiles failed for", "/src/1.txt"],
      ["addDetailFiles failed for", "/src/2.txt"],
    ]);
    expect(store.get().files).toEqual([]);
    expect(store.get().addingFiles).toBe(false);
    expect(reloadCurrentPage).not.toHaveBeenCalled();
  });

  it.each(CHANGES)("the dialog's cover import: %s", async (_name, roots, stops) => {
    const session = openSession();
    const sent = bridge(["/src/c1.png", "/src/c2.png"]);
    const store = createStore(newAssetReducer, { ...initialNewAsset, open: true });
    const ops = newAssetOperations({
      session,
      store,
      reloadFirstPage: async () => undefined,
      showToast: () => undefined,
    });

    await chooseWhileHeld(sent, session, "import_cover_to_library", roots, ops.addCovers);

    const imports = sent.names().filter((c) => c === "import_cover_to_library");
    expect(imports.length).toBe(stops ? 1 : 2);
    expect(store.get().covers.map((c) => c.relPath)).toEqual(stops ? [] : ["covers/cover_1.jpg", "covers/cover_2.jpg"]);
    expect(store.get().importingCovers).toBe(false);
    expect(sent.names()).not.toContain("dialog.message");
    expect(errors).toEqual([]);
  });
});
