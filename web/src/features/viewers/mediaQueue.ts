import { invoke } from "../../api/kvo";
import type { AssetRow, AssetsPage, Commands } from "../../api/records";
import { toAssetView, type AssetView } from "../browser/assetView";
import { listArgs } from "../browser/listQuery";
import type { TypeFilterValue } from "../browser/typeFilters";

/** One item the media bar plays. */
export interface MediaQueueItem {
  id: string;
  name: string;
  /** The local-file URL of the asset's main file. */
  url: string;
  kind: "video" | "audio";
}

/** The listing the queue is built from: the browser's library, search, type and tag filters. */
export interface QueueQuery {
  root: string;
  search: string;
  filter: TypeFilterValue;
  tag: string | null;
}

type ListCall = (args: Commands["list_catalog_assets"]["args"]) => Promise<AssetsPage>;

/** The backend caps a page at 200 items; each kind brings at most its newest. */
export const QUEUE_PAGE_SIZE = 500;

/** The kinds listed for the queue under a type filter, audio first. */
export function queueKinds(filter: TypeFilterValue): ("audio" | "video")[] {
  switch (filter) {
    case "all":
      return ["audio", "video"];
    case "audio":
      return ["audio"];
    case "video":
      return ["video"];
    default:
      return [];
  }
}

/**
 * Joins the listings in the order given and sorts them newest first by the
 * numeric creation time. The sort is stable and nothing is removed, so an
 * asset in two listings occurs twice, in the order of the listings.
 */
export function joinNewestFirst(listings: readonly (readonly AssetRow[])[]): AssetRow[] {
  return listings.flat().sort((a, b) => Number(b.created_at) - Number(a.created_at));
}

/** A queue item for a card: a video when its categories hold "video", else audio. */
export function queueItemOf(view: AssetView, url: (path: string) => string): MediaQueueItem {
  return {
    id: view.id,
    name: view.name,
    url: url(view.source_path),
    kind: view.categories.includes("video") ? "video" : "audio",
  };
}

/**
 * The queue of the library's audio and video assets under the browser's
 * search, type and tag filters. A failed listing is logged and gives an empty queue.
 */
export async function buildAudioVideoQueue(
  query: QueueQuery,
  url: (path: string) => string,
  list: ListCall = (args) => invoke("list_catalog_assets", args),
): Promise<MediaQueueItem[]> {
  if (query.root === "") return [];
  const kinds = queueKinds(query.filter);
  if (kinds.length === 0) return [];
  try {
    const pages = await Promise.all(
      kinds.map((kind) => list(listArgs(1, QUEUE_PAGE_SIZE, { search: query.search, filter: kind, tag: query.tag, sort: "newest" }))),
    );
    return joinNewestFirst(pages.map((p) => p.items)).map((row) =>
      queueItemOf(toAssetView(query.root, row), url),
    );
  } catch (err) {
    console.error("buildAudioVideoQueue failed:", err);
    return [];
  }
}

/**
 * Where the played asset stands in its queue: at its own place (its first
 * occurrence) when the listings returned it, else put in front.
 */
export function placePlayed(
  queue: readonly MediaQueueItem[],
  played: MediaQueueItem,
): { queue: MediaQueueItem[]; index: number } {
  const index = queue.findIndex((item) => item.id === played.id);
  if (index >= 0) return { queue: [...queue], index };
  return { queue: [played, ...queue], index: 0 };
}
