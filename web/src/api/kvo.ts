// The only module that touches the shell's bridge, `window.__KVO__`.
// Backend commands are called by name with a type-checked argument object;
// host services (dialogs, settings, opener, process) are offered by role.
// A failed backend command rejects with its plain message string; a missing
// bridge (the page opened in an ordinary browser) rejects with an Error.

import type { CommandName, Commands, JobProgress } from "./records";

interface Bridge {
  invoke(cmd: string, args?: object): Promise<unknown>;
  fileUrl(path: string): string;
}

declare global {
  interface Window {
    __KVO__?: Bridge;
  }
}

const NO_BRIDGE =
  "KVO bridge unavailable: this page only works inside the KVO application window";

function bridge(): Bridge | undefined {
  return typeof window === "undefined" ? undefined : window.__KVO__;
}

function call(cmd: string, args?: object): Promise<unknown> {
  const b = bridge();
  if (!b) return Promise.reject(new Error(NO_BRIDGE));
  try {
    return b.invoke(cmd, args);
  } catch (err) {
    return Promise.reject(err instanceof Error ? err : new Error(String(err)));
  }
}

/**
 * Runs a backend command. The result is trusted to have the shape of the
 * command table: the backend and this map are one contract.
 */
export function invoke<C extends CommandName>(
  cmd: C,
  ...args: Commands[C]["args"] extends Record<string, never> ? [] : [Commands[C]["args"]]
): Promise<Commands[C]["result"]> {
  return call(cmd, args[0]) as Promise<Commands[C]["result"]>;
}

/** The URL under which the page loads a local file (covers, media, PDF). */
export function fileUrl(path: string): string {
  const b = bridge();
  // Without the bridge no local file can be served; an empty source makes
  // the image fail, which the card shows as its error block.
  return b ? b.fileUrl(path) : "";
}

export interface FileFilter {
  name: string;
  extensions: string[];
}

export type MessageKind = "info" | "warning" | "error";

export const dialogs = {
  /** Folder picker; resolves to the chosen absolute path, or null when cancelled. */
  async pickFolder(title?: string): Promise<string | null> {
    const res = await call("dialog.open", {
      directory: true,
      multiple: false,
      ...(title !== undefined ? { title } : {}),
    });
    if (typeof res === "string") return res;
    if (Array.isArray(res) && typeof res[0] === "string") return res[0];
    return null;
  },
  /** Multi-file picker; resolves to the chosen paths (empty when cancelled). */
  async pickFiles(filters: FileFilter[], title?: string): Promise<string[]> {
    const res = await call("dialog.open", {
      directory: false,
      multiple: true,
      filters,
      ...(title !== undefined ? { title } : {}),
    });
    if (typeof res === "string") return [res];
    if (Array.isArray(res)) return res.filter((p): p is string => typeof p === "string");
    return [];
  },
  /**
   * Shows a native message box. The box does not block the page: callers do
   * not wait for it, and a failure to show it is only logged.
   */
  alert(message: string, kind: MessageKind = "info"): void {
    call("dialog.message", { message, kind }).catch((err: unknown) => {
      console.error("alert failed:", err);
    });
  },
};

const SETTINGS_FILE = "settings.json";
let settingsLoaded: Promise<unknown> | null = null;

// The store file is opened on first use, once.
function openSettings(): Promise<unknown> {
  if (!settingsLoaded) {
    settingsLoaded = call("settings.load", { path: SETTINGS_FILE }).catch((err: unknown) => {
      settingsLoaded = null;
      throw err;
    });
  }
  return settingsLoaded;
}

export const settings = {
  async get(key: string): Promise<unknown> {
    await openSettings();
    const value = await call("settings.get", { path: SETTINGS_FILE, key });
    return value === undefined ? null : value;
  },
  async set(key: string, value: unknown): Promise<void> {
    await openSettings();
    await call("settings.set", { path: SETTINGS_FILE, key, value });
  },
  async save(): Promise<void> {
    await openSettings();
    await call("settings.save", { path: SETTINGS_FILE });
  },
};

export const opener = {
  async revealFile(path: string): Promise<void> {
    await call("opener.revealFile", { path });
  },
  async openUrl(url: string): Promise<void> {
    await call("opener.openUrl", { url });
  },
};

export const processControl = {
  async restart(): Promise<void> {
    await call("process.restart", {});
  },
};

export interface UpdateOfferRecord {
  version: string;
  currentVersion: string;
  notes?: string;
  pubDate?: string;
}

export type UpdateDownloadEvent =
  | { event: "Started"; data: { contentLength?: number } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished" };

export const updater = {
  /** The offered update, or null when none is newer than the running version. */
  async check(): Promise<UpdateOfferRecord | null> {
    const res = await call("updater.check", {});
    return res && typeof res === "object" ? (res as UpdateOfferRecord) : null;
  },
  /**
   * Downloads, verifies and installs the offer; `onEvent` receives the
   * download's events ("Started", "Progress"…, "Finished") as they come.
   */
  async downloadAndInstall(
    offer: UpdateOfferRecord,
    onEvent: (event: UpdateDownloadEvent) => void,
  ): Promise<void> {
    const listener = (ev: Event) => {
      if (ev instanceof CustomEvent) onEvent(ev.detail as UpdateDownloadEvent);
    };
    window.addEventListener("kvo:update-progress", listener);
    try {
      await call("updater.downloadAndInstall", { version: offer.version });
    } finally {
      window.removeEventListener("kvo:update-progress", listener);
    }
  },
};

export interface DragEventDetail {
  type: "enter" | "over" | "drop" | "leave";
  paths: string[];
  position: { x: number; y: number };
}

/** Subscribes to the shell's file-drag events; returns the unsubscribe function. */
export function onFileDrag(handler: (detail: DragEventDetail) => void): () => void {
  const listener = (ev: Event) => {
    if (ev instanceof CustomEvent) handler(ev.detail as DragEventDetail);
  };
  window.addEventListener("kvo:drag", listener);
  return () => window.removeEventListener("kvo:drag", listener);
}

/** Subscribes to the progress events of the running jobs; returns the unsubscribe function. */
export function onJobProgress(handler: (detail: JobProgress) => void): () => void {
  const listener = (ev: Event) => {
    if (ev instanceof CustomEvent) handler(ev.detail as JobProgress);
  };
  window.addEventListener("kvo:job-progress", listener);
  return () => window.removeEventListener("kvo:job-progress", listener);
}
