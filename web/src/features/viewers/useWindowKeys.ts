import { useEffect, useRef } from "react";

/**
 * Listens to key presses on the whole window while mounted. Each viewer
 * listens on its own, so one Escape closes every viewer open at that moment.
 */
export function useWindowKeys(handler: (e: KeyboardEvent) => void): void {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => {
    const listener = (e: KeyboardEvent) => latest.current(e);
    window.addEventListener("keydown", listener);
    return () => window.removeEventListener("keydown", listener);
  }, []);
}
