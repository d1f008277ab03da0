import { useCallback, useEffect, useRef, useState } from "react";

export interface ToastState {
  id: number;
  text: string;
  success: boolean;
}

export const TOAST_MS = 2400;

/**
 * One toast on screen at a time. A new toast replaces the current one at
 * once; each toast's timer hides only its own toast, so a replaced toast's
 * timer leaves its successor alone and the successor stays its full time.
 */
export function useToast(): [ToastState | null, (text: string, success: boolean) => void] {
  const [toast, setToast] = useState<ToastState | null>(null);
  const counter = useRef(0);
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());

  useEffect(() => {
    const pending = timers.current;
    return () => {
      for (const t of pending) clearTimeout(t);
      pending.clear();
    };
  }, []);

  const showToast = useCallback((text: string, success: boolean) => {
    counter.current += 1;
    const id = counter.current;
    setToast({ id, text, success });
    const timer = setTimeout(() => {
      timers.current.delete(timer);
      setToast((current) => (current !== null && current.id === id ? null : current));
    }, TOAST_MS);
    timers.current.add(timer);
  }, []);

  return [toast, showToast];
}
