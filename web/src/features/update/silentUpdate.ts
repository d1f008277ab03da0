// The silent update at start: ask the updater for a newer version; if one is
// offered, download and install it, then restart into it at once. Nothing is
// shown on screen; the run reports only to the console, and any failure
// ends it with one error line while the running version goes on.

import type { UpdateDownloadEvent, UpdateOfferRecord } from "../../api/kvo";

export type UpdateOffer = Pick<UpdateOfferRecord, "version" | "currentVersion">;
export type DownloadEvent = UpdateDownloadEvent;

export interface UpdaterPort {
  check(): Promise<UpdateOffer | null>;
  downloadAndInstall(offer: UpdateOffer, onEvent: (event: DownloadEvent) => void): Promise<void>;
  restart(): Promise<void>;
}

export interface UpdateLog {
  info(...parts: unknown[]): void;
  error(...parts: unknown[]): void;
}

export const FAILURE_LABEL = "No se pudo comprobar/instalar la actualización:";

/**
 * The receiver of one download's events: counts the bytes and logs the
 * percentage of each piece when the length is known.
 */
export function downloadLogger(log: UpdateLog): (event: DownloadEvent) => void {
  let downloaded = 0;
  let expected = 0;
  return (event) => {
    switch (event.event) {
      case "Started":
        expected = event.data.contentLength ?? 0;
        break;
      case "Progress":
        downloaded += event.data.chunkLength;
        if (expected !== 0) log.info(`Actualizando: ${Math.round((downloaded / expected) * 100)}%`);
        break;
      case "Finished":
        log.info("Actualización descargada, reiniciando...");
        break;
    }
  };
}

/** One run of the silent update; never rejects. */
export async function runSilentUpdate(port: UpdaterPort, log: UpdateLog = console): Promise<void> {
  try {
    const offer = await port.check();
    if (!offer) return;
    log.info(`Actualización disponible: ${offer.version} (actual: ${offer.currentVersion}). Descargando...`);
    await port.downloadAndInstall(offer, downloadLogger(log));
    await port.restart();
  } catch (err: unknown) {
    log.error(FAILURE_LABEL, err);
  }
}
