import { describe, expect, it } from "vitest";
import {
  downloadLogger,
  FAILURE_LABEL,
  runSilentUpdate,
  type DownloadEvent,
  type UpdaterPort,
} from "./silentUpdate";

function recorder() {
  const lines: string[] = [];
  return {
    lines,
    log: {
      info: (...parts: unknown[]) => lines.push(`info ${parts.map(String).join(" ")}`),
      error: (...parts: unknown[]) => lines.push(`error ${parts.map(String).join(" ")}`),
    },
  };
}

const started = (contentLength?: number): DownloadEvent => ({
  event: "Started",
  data: contentLength === undefined ? {} : { contentLength },
});
const piece = (chunkLength: number): DownloadEvent => ({ event: "Progress", data: { chunkLength } });
const finished: DownloadEvent = { event: "Finished" };

describe("download events", () => {
  it.each([
    ["1000 bytes in pieces of 250", [started(1000), piece(250), piece(250), piece(250), piece(250), finished],
      ["25%", "50%", "75%", "100%"]],
    ["no length: no percentage", [started(), piece(400), piece(600), finished], []],
    ["zero length: no percentage", [started(0), piece(10), finished], []],
    ["rounded to the nearest whole", [started(3), piece(1), piece(1), piece(1), finished], ["33%", "67%", "100%"]],
  ])("%s", (_name, events, percents) => {
    const { lines, log } = recorder();
    const receive = downloadLogger(log);
    for (const e of events) receive(e);
    expect(lines).toEqual([
      ...percents.map((p) => `info Actualizando: ${p}`),
      "info Actualización descargada, reiniciando...",
    ]);
  });

  it("keeps separate counters for each download", () => {
    const first = recorder();
    const a = downloadLogger(first.log);
    a(started(100));
    a(piece(50));
    const second = recorder();
    const b = downloadLogger(second.log);
    b(started(200));
    b(piece(50));
    expect(first.lines).toEqual(["info Actualizando: 50%"]);
    expect(second.lines).toEqual(["info Actualizando: 25%"]);
  });
});

function port(overrides: Partial<UpdaterPort>, calls: string[]): UpdaterPort {
  return {
    check: () => Promise.resolve({ version: "0.2.0", currentVersion: "0.1.7" }),
    downloadAndInstall: (_offer, onEvent) => {
      calls.push("install");
      onEvent(started(10));
      onEvent(piece(10));
      onEvent(finished);
      return Promise.resolve();
    },
    restart: () => {
      calls.push("restart");
      return Promise.resolve();
    },
    ...overrides,
  };
}

describe("the silent run", () => {
  it("installs an offer, then restarts", async () => {
    const calls: string[] = [];
    const { lines, log } = recorder();
    await runSilentUpdate(port({}, calls), log);
    expect(calls).toEqual(["install", "restart"]);
    expect(lines).toEqual([
      "info Actualización disponible: 0.2.0 (actual: 0.1.7). Descargando...",
      "info Actualizando: 100%",
      "info Actualización descargada, reiniciando...",
    ]);
  });

  it("logs nothing and installs nothing when no update is offered", async () => {
    const calls: string[] = [];
    const { lines, log } = recorder();
    await runSilentUpdate(port({ check: () => Promise.resolve(null) }, calls), log);
    expect(calls).toEqual([]);
    expect(lines).toEqual([]);
  });

  it.each([
    ["the check", { check: () => Promise.reject("network unreachable") }, [], 0],
    ["the install", { downloadAndInstall: () => Promise.reject("signature: the file does not match its signature") }, [], 1],
    ["the restart", { restart: () => Promise.reject("cannot restart") }, ["install"], 1],
  ] as const)("a failure of %s ends the run with one error line", async (_step, override, calls0, infoLines) => {
    const calls: string[] = [];
    const { lines, log } = recorder();
    await expect(runSilentUpdate(port(override as Partial<UpdaterPort>, calls), log)).resolves.toBeUndefined();
    expect(calls).toEqual(calls0);
    const errors = lines.filter((l) => l.startsWith("error "));
    expect(errors).toHaveLength(1);
    expect(errors[0]).toContain(FAILURE_LABEL);
    expect(lines.filter((l) => l.startsWith("info Actualización disponible"))).toHaveLength(infoLines);
  });
});
