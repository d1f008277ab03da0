import { describe, expect, it } from "vitest";
import { failureText, messageOr } from "./failure";

describe("failure text", () => {
  it.each([
    ["Root dir no existe", "fallback", "Root dir no existe"],
    [new Error("bridge gone"), "bridge gone", "Error: bridge gone"],
    [new TypeError("x is undefined"), "x is undefined", "TypeError: x is undefined"],
    [null, "fallback", "null"],
    [new Error(""), "fallback", "Error"],
  ])("%j", (failure, shown, asText) => {
    expect(messageOr(failure, "fallback")).toBe(shown);
    expect(failureText(failure)).toBe(asText);
  });
});
