// "+ Agregar" in the new-asset dialog, over a stand-in bridge: from the click
// until the dialog has answered and its imports are done, a further click
// opens nothing and no selection is lost.

import { afterEach, expect, it, vi } from "vitest";
import { installStandInBridge } from "../../api/standInBridge";
import { createStore } from "../../shared/store";
import { initialSession, sessionReducer } from "../library/sessionState";
import { newAssetOperations } from "./newAssetOperations";
import { initialNewAsset, newAssetReducer } from "./newAssetState";

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

it("a double click opens one dialog; the button stays blocked until its imports are done", async () => {
  const session = createStore(sessionReducer, initialSession);
  session.dispatch({ type: "rootChosen", root: "/lib/A" });
  let n = 0;
  const sent = installStandInBridge({
    "dialog.open": () => ["/src/c1.png", "/src/c2.png"],
    import_cover_to_library: () => `covers/cover_${++n}.jpg`,
  });
  const store = createStore(newAssetReducer, { ...initialNewAsset, open: true });
  const ops = newAssetOperations({ session, store, reloadFirstPage: async () => undefined, showToast: () => undefined });
  const blocked = () => store.get().pickingCovers || store.get().importingCovers;

  const dialog = sent.holdNext("dialog.open");
  const first = ops.addCovers();
  await dialog.reached;
  expect(blocked()).toBe(true);
  expect(store.get().importingCovers).toBe(false); // the dialog alone does not block the save
  await ops.addCovers(); // the second click of the double click
  expect(sent.names()).toEqual(["dialog.open"]);

  const importing = sent.holdNext("import_cover_to_library");
  dialog.open();
  await importing.reached;
  expect(blocked()).toBe(true);
  await ops.addCovers();
  importing.open();
  await first;

  expect(sent.names()).toEqual(["dialog.open", "import_cover_to_library", "import_cover_to_library"]);
  expect(store.get().covers.map((c) => c.relPath)).toEqual(["covers/cover_1.jpg", "covers/cover_2.jpg"]);
  expect(blocked()).toBe(false);
});

it("a cancelled or failing dialog unblocks the button", async () => {
  const session = createStore(sessionReducer, initialSession);
  session.dispatch({ type: "rootChosen", root: "/lib/A" });
  const answers = [null, new Error("no dialog")];
  const sent = installStandInBridge({
    "dialog.open": () => {
      const a = answers.shift();
      if (a instanceof Error) throw a;
      return a;
    },
  });
  vi.spyOn(console, "error").mockImplementation(() => undefined);
  const store = createStore(newAssetReducer, { ...initialNewAsset, open: true });
  const ops = newAssetOperations({ session, store, reloadFirstPage: async () => undefined, showToast: () => undefined });
  for (let i = 0; i < 2; i++) {
    await ops.addCovers();
    expect(store.get().pickingCovers).toBe(false);
  }
  expect(sent.names()).toEqual(["dialog.open", "dialog.open"]);
});
