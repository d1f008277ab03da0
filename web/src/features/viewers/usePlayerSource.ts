import { useLayoutEffect, useRef } from "react";

/** What the player's effect uses of an audio or video element. */
export type PlayerElement = Pick<HTMLMediaElement, "getAttribute" | "setAttribute" | "removeAttribute" | "pause" | "load">;

/**
 * Gives the player its file and returns the release: a player that is
 * removed stops and lets go of its file at once (the engine would otherwise
 * keep its media pipeline until garbage collection). The file is set here,
 * not in the markup, so that a release followed by a new set-up (React's
 * StrictMode runs both right after mounting, in the development build)
 * leaves the player with its file.
 */
export function attachSource(player: PlayerElement, url: string): () => void {
  if (player.getAttribute("src") !== url) player.setAttribute("src", url);
  return () => {
    player.pause();
    player.removeAttribute("src");
    player.load();
  };
}

/** The ref of an audio or video element that plays `url`; see `attachSource`. */
export function usePlayerSource<T extends HTMLMediaElement>(url: string) {
  const ref = useRef<T>(null);
  // Before the first paint, as a `src` in the markup would be.
  useLayoutEffect(() => {
    const player = ref.current;
    return player ? attachSource(player, url) : undefined;
  }, [url]);
  return ref;
}
