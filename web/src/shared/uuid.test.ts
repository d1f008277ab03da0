import { afterEach, describe, expect, it, vi } from "vitest";
import { newUuid } from "./uuid";

const V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

describe("newUuid", () => {
  afterEach(() => vi.unstubAllGlobals());

  it("gives distinct lower-case v4 ids, with and without randomUUID", () => {
    const withApi = Array.from({ length: 50 }, newUuid);
    const { getRandomValues } = globalThis.crypto;
    vi.stubGlobal("crypto", { getRandomValues: getRandomValues.bind(globalThis.crypto) });
    const without = Array.from({ length: 50 }, newUuid);
    for (const id of [...withApi, ...without]) expect(id).toMatch(V4);
    expect(new Set([...withApi, ...without]).size).toBe(100);
  });
});
