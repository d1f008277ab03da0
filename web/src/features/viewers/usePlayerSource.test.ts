import { describe, expect, it } from "vitest";
import { attachSource, type PlayerElement } from "./usePlayerSource";

/** An element's attributes and the calls the effect makes, nothing more. */
function stubPlayer(): PlayerElement & { src: () => string | null; calls: string[] } {
  const attributes = new Map<string, string>();
  const calls: string[] = [];
  return {
    calls,
    src: () => attributes.get("src") ?? null,
    getAttribute: (name) => attributes.get(name) ?? null,
    setAttribute: (name, value) => {
      calls.push(`set ${name}`);
      attributes.set(name, value);
    },
    removeAttribute: (name) => {
      calls.push(`remove ${name}`);
      attributes.delete(name);
    },
    pause: () => calls.push("pause"),
    load: () => calls.push("load"),
  };
}

describe("the player's source", () => {
  // React's StrictMode (the development build) runs every effect's set-up,
  // its clean-up and its set-up again right after mounting.
  it("survives the set-up, clean-up and set-up of a development mount", () => {
    const player = stubPlayer();
    const release = attachSource(player, "http://127.0.0.1:1/t/a.mp3");
    release();
    attachSource(player, "http://127.0.0.1:1/t/a.mp3");
    expect(player.src()).toBe("http://127.0.0.1:1/t/a.mp3");
  });

  it("is set once on a plain mount, and released (paused, emptied) on removal", () => {
    const player = stubPlayer();
    const release = attachSource(player, "http://127.0.0.1:1/t/a.mp3");
    expect(player.src()).toBe("http://127.0.0.1:1/t/a.mp3");
    expect(player.calls).toEqual(["set src"]);
    release();
    expect(player.src()).toBeNull();
    expect(player.calls.slice(1)).toEqual(["pause", "remove src", "load"]);
  });

  it("follows a new file: the old one is released, the new one set", () => {
    const player = stubPlayer();
    attachSource(player, "http://127.0.0.1:1/t/a.mp3")();
    attachSource(player, "http://127.0.0.1:1/t/b.mp4");
    expect(player.src()).toBe("http://127.0.0.1:1/t/b.mp4");
  });
});
