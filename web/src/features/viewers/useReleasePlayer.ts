import { useEffect, useRef } from "react";

/**
 * A player that is removed stops and lets go of its file at once: the
 * engine would otherwise keep its media pipeline until garbage collection.
 */
export function useReleasePlayer<T extends HTMLMediaElement>() {
  const ref = useRef<T>(null);
  useEffect(() => {
    const player = ref.current;
    return () => {
      if (!player) return;
      player.pause();
      player.removeAttribute("src");
      player.load();
    };
  }, []);
  return ref;
}
