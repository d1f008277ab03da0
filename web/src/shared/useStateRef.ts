import { useCallback, useRef, useState, type RefObject } from "react";

/**
 * State with a ref that always holds the latest value. Async operations
 * that read "the value in effect at this moment" read the ref, because a
 * render's closure holds the value of that render.
 */
export function useStateRef<T>(initial: T): [T, (value: T) => void, RefObject<T>] {
  const [value, setValue] = useState<T>(initial);
  const ref = useRef<T>(initial);
  const set = useCallback((next: T) => {
    ref.current = next;
    setValue(next);
  }, []);
  return [value, set, ref];
}
