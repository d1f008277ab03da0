import { describe, expect, it } from "vitest";
import { initialSession, sessionReducer, type SessionAction, type SessionState } from "./sessionState";

const run = (actions: SessionAction[], from: SessionState = initialSession) => actions.reduce(sessionReducer, from);

describe("library root", () => {
  it("is set by a choice and never becomes empty again", () => {
    const s = run([{ type: "rootChosen", root: "/lib/A" }, { type: "rootChosen", root: "" }]);
    expect(s.root).toBe("/lib/A");
  });

  it("a failed open of the open root forgets that its database is open; a failed health check does not", () => {
    const opened = run([
      { type: "rootChosen", root: "/lib/A" },
      { type: "openStep", percent: 15, message: "Verificando carpeta local..." },
      { type: "databaseOpened", root: "/lib/A" },
    ]);
    expect(opened.openedRoot).toBe("/lib/A");
    expect(opened.overlay).toEqual({ active: true, percent: 15, message: "Verificando carpeta local..." });

    const healthFailed = sessionReducer(opened, { type: "openFailed", root: null, banner: "health" });
    expect(healthFailed.openedRoot).toBe("/lib/A");
    expect(healthFailed.banner).toBe("health");
    expect(healthFailed.overlay.active).toBe(false);

    const otherFailed = sessionReducer(opened, { type: "openFailed", root: "/lib/B", banner: "b" });
    expect(otherFailed.openedRoot).toBe("/lib/A");
    const sameFailed = sessionReducer(opened, { type: "openFailed", root: "/lib/A", banner: "a" });
    expect(sameFailed.openedRoot).toBe("");
    expect(sameFailed.root).toBe("/lib/A");
  });
});

describe("toasts", () => {
  it("a second toast replaces the first at once and the first one's expiry leaves it on screen", () => {
    const two = run([
      { type: "toastShown", text: "Asset creado", success: true },
      { type: "toastShown", text: "No se pudo guardar el asset.", success: false },
    ]);
    expect(two.toast).toEqual({ id: 2, text: "No se pudo guardar el asset.", success: false });
    expect(sessionReducer(two, { type: "toastExpired", id: 1 })).toBe(two);
    expect(sessionReducer(two, { type: "toastExpired", id: 2 }).toast).toBeNull();
  });

  it("ids keep counting after a toast went away", () => {
    const s = run([
      { type: "toastShown", text: "a", success: true },
      { type: "toastExpired", id: 1 },
      { type: "toastShown", text: "b", success: true },
    ]);
    expect(s.toast?.id).toBe(2);
  });
});
