import { useLayoutEffect, useRef, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { holdModalLayer, modalLayer } from "./modalLayer";

interface ModalBackdropProps {
  /** A press on the backdrop outside the dialog; presses inside never reach it. */
  onDismiss: () => void;
  children: ReactNode;
}

/**
 * The ground under a dialog, with the dialog centred on it: drawn in the
 * page's one dialog layer (see modalLayer), which dims and blurs what lies
 * behind while a dialog is open and takes the presses outside it.
 */
export function ModalBackdrop({ onDismiss, children }: ModalBackdropProps) {
  const entry = useRef({ dismiss: onDismiss });
  entry.current.dismiss = onDismiss;
  const ground = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const release = holdModalLayer(entry.current);
    const el = ground.current;
    return () => {
      // Runs before the dialog leaves the page. The focus leaves it first:
      // taking out the focused element itself has the engine repaint the
      // whole window when painting in software (measured), a blur does not.
      const focused = document.activeElement;
      if (focused instanceof HTMLElement && el?.contains(focused)) focused.blur();
      release();
    };
  }, []);
  return createPortal(
    <div
      ref={ground}
      className="modalBackdrop"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) onDismiss();
      }}
    >
      {children}
    </div>,
    modalLayer(),
  );
}
