import type { ReactNode } from "react";

interface ModalBackdropProps {
  /** A press on the backdrop outside the dialog; presses inside never reach it. */
  onDismiss: () => void;
  children: ReactNode;
}

/** The dimmed, blurred layer under a dialog, with the dialog centred on it. */
export function ModalBackdrop({ onDismiss, children }: ModalBackdropProps) {
  return (
    <div
      className="modalBackdrop"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) onDismiss();
      }}
    >
      {children}
    </div>
  );
}
