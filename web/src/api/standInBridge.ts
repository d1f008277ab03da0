// A stand-in for the shell's bridge, for the page's unit tests: it answers
// commands and host operations from a table, records every call the page
// sends, and can hold a call back until the test lets it through.

import { vi } from "vitest";

export interface SentCall {
  cmd: string;
  args: unknown;
}

type Answer = (args: never) => unknown;

/** A call held back: `reached` resolves once the page has sent it; `open` lets it run. */
export interface Gate {
  reached: Promise<void>;
  open(): void;
}

export function installStandInBridge(answers: Record<string, Answer>) {
  const sent: SentCall[] = [];
  const gates = new Map<string, { reach: () => void; wait: Promise<void> }[]>();

  const run = async (cmd: string, args: unknown) => {
    const answer = answers[cmd];
    // A backend command fails with its plain message.
    if (answer === undefined) throw `command ${cmd} not found`;
    return answer(args as never);
  };

  vi.stubGlobal("window", {
    __KVO__: {
      invoke(cmd: string, args?: object) {
        sent.push({ cmd, args: args ?? null });
        const gate = gates.get(cmd)?.shift();
        if (gate === undefined) return run(cmd, args);
        gate.reach();
        return gate.wait.then(() => run(cmd, args));
      },
      fileUrl: (path: string) => `kvo-file:${path}`,
    },
  });

  return {
    sent,
    /** The names of the calls sent so far, host operations included. */
    names: () => sent.map((c) => c.cmd),
    /** Holds the next call of `cmd` back until the gate is opened. */
    holdNext(cmd: string): Gate {
      let reach: () => void = () => undefined;
      let open: () => void = () => undefined;
      const reached = new Promise<void>((r) => {
        reach = r;
      });
      const wait = new Promise<void>((r) => {
        open = r;
      });
      gates.set(cmd, [...(gates.get(cmd) ?? []), { reach, wait }]);
      return { reached, open };
    },
  };
}

/**
 * Answers for the host's settings store, held in memory: `live` is what
 * `settings.get` reads, `saved()` what the last `settings.save` wrote.
 */
export function standInSettings(initial: Record<string, unknown> = {}) {
  const live: Record<string, unknown> = structuredClone(initial);
  let saved: Record<string, unknown> = structuredClone(initial);
  return {
    live,
    saved: () => saved,
    answers: {
      "settings.load": () => null,
      "settings.get": (a: { key: string }) => live[a.key],
      "settings.set": (a: { key: string; value: unknown }) => {
        live[a.key] = structuredClone(a.value);
        return null;
      },
      "settings.save": () => {
        saved = structuredClone(live);
        return null;
      },
    } satisfies Record<string, Answer>,
  };
}
