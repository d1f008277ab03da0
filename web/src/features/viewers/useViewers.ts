import { createContext, useCallback, useContext, useMemo, useReducer, useRef, type RefObject } from "react";
import { fileUrl } from "../../api/kvo";
import type { AssetView } from "../browser/assetView";
import type { PreviewRequest, ViewerRequests } from "../../shared/viewers";
import { buildAudioVideoQueue, placePlayed, queueItemOf, type MediaQueueItem, type QueueQuery } from "./mediaQueue";
import { stepNext, stepPrevious } from "./stepping";

/** Which opening a viewer's content came from (see `opened`). */
interface Opening {
  seq: number;
}

export interface LightboxState extends Opening {
  images: string[];
  index: number;
}

export type PreviewState = PreviewRequest & Opening;

export interface MediaBarState extends Opening {
  queue: MediaQueueItem[];
  index: number;
}

/**
 * The three viewers, each null while closed. `opened` counts the openings;
 * a viewer opened again (even on the same content) gets a new `seq` and
 * starts afresh, from its start index and with new players.
 */
export interface ViewersState {
  lightbox: LightboxState | null;
  preview: PreviewState | null;
  mediaBar: MediaBarState | null;
  opened: number;
}

export type ViewersAction =
  | { type: "openLightbox"; images: string[]; index: number }
  | { type: "openPreview"; preview: PreviewRequest }
  | { type: "openMediaBar"; queue: MediaQueueItem[]; index: number }
  | { type: "mediaBarStep"; direction: "next" | "previous" }
  | { type: "close"; viewer: "lightbox" | "preview" | "mediaBar" };

export const INITIAL_VIEWERS: ViewersState = { lightbox: null, preview: null, mediaBar: null, opened: 0 };

export function viewersReducer(state: ViewersState, action: ViewersAction): ViewersState {
  switch (action.type) {
    case "openLightbox": {
      // With no image there is nothing to show.
      if (action.images.length === 0) return { ...state, lightbox: null };
      const seq = state.opened + 1;
      return { ...state, lightbox: { images: action.images, index: action.index, seq }, opened: seq };
    }
    case "openPreview": {
      const seq = state.opened + 1;
      return { ...state, preview: { ...action.preview, seq }, opened: seq };
    }
    case "openMediaBar": {
      const seq = state.opened + 1;
      return { ...state, mediaBar: { queue: action.queue, index: action.index, seq }, opened: seq };
    }
    case "mediaBarStep": {
      const bar = state.mediaBar;
      if (!bar) return state;
      const step = action.direction === "next" ? stepNext : stepPrevious;
      const index = step(bar.index, bar.queue.length);
      return index === bar.index ? state : { ...state, mediaBar: { ...bar, index } };
    }
    case "close":
      return state[action.viewer] === null ? state : { ...state, [action.viewer]: null };
  }
}

/**
 * What the root view offers every part of the page for opening a viewer:
 * the lightbox and the preview (for the dialogs and the editor) and the
 * media bar on an asset, with the queue of the browser's current listing.
 */
export interface ViewerActions extends ViewerRequests {
  openMediaBar: (asset: AssetView) => Promise<void>;
}

/**
 * The viewers' state and operations, owned by the root view. `query` holds
 * the browser's library, search text and type filter of the moment.
 */
export function useViewers(query: RefObject<QueueQuery>) {
  const [state, dispatch] = useReducer(viewersReducer, INITIAL_VIEWERS);
  // Only the last play badge click opens the bar, whichever queue is built first.
  const playSeq = useRef(0);

  const openLightbox = useCallback((images: string[], index: number) => {
    dispatch({ type: "openLightbox", images, index });
  }, []);

  const openPreview = useCallback((request: PreviewRequest) => {
    dispatch({ type: "openPreview", preview: { url: request.url, kind: request.kind, title: request.title } });
  }, []);

  const openMediaBar = useCallback(
    async (asset: AssetView) => {
      const seq = ++playSeq.current;
      const queue = await buildAudioVideoQueue(query.current, fileUrl);
      if (seq !== playSeq.current) return;
      const placed = placePlayed(queue, queueItemOf(asset, fileUrl));
      dispatch({ type: "openMediaBar", queue: placed.queue, index: placed.index });
    },
    [query],
  );

  const closeLightbox = useCallback(() => dispatch({ type: "close", viewer: "lightbox" }), []);
  const closePreview = useCallback(() => dispatch({ type: "close", viewer: "preview" }), []);
  const closeMediaBar = useCallback(() => dispatch({ type: "close", viewer: "mediaBar" }), []);
  const mediaBarNext = useCallback(() => dispatch({ type: "mediaBarStep", direction: "next" }), []);
  const mediaBarPrevious = useCallback(() => dispatch({ type: "mediaBarStep", direction: "previous" }), []);

  const actions = useMemo<ViewerActions>(
    () => ({ openLightbox, openPreview, openMediaBar }),
    [openLightbox, openPreview, openMediaBar],
  );

  return {
    ...state,
    actions,
    closeLightbox,
    closePreview,
    closeMediaBar,
    mediaBarNext,
    mediaBarPrevious,
    /**
     * The lightbox or the preview covers the window. (The media bar covers
     * nothing: the window stays usable while it plays.)
     */
    covering: state.lightbox !== null || state.preview !== null,
  };
}

export type Viewers = ReturnType<typeof useViewers>;

const NO_VIEWERS: ViewerActions = {
  openLightbox: () => undefined,
  openPreview: () => undefined,
  openMediaBar: async () => undefined,
};

/** The viewer openers, for views anywhere below the root view. */
export const ViewerActionsContext = createContext<ViewerActions>(NO_VIEWERS);

export function useViewerActions(): ViewerActions {
  return useContext(ViewerActionsContext);
}
