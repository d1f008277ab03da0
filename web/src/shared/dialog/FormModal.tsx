import type { ReactNode } from "react";
import { ModalBackdrop } from "./ModalBackdrop";

interface FormModalProps {
  /** The heading, also the dialog's accessible name. */
  title: string;
  titleId: string;
  /** A class beside "createModal", for the dialog's own sizes. */
  className?: string;
  onClose: () => void;
  /** The body and the footer. */
  children: ReactNode;
}

/**
 * The large dialogs' frame: the dimmed backdrop, the panel, and its header
 * with the title and the "×" that closes it.
 */
export function FormModal({ title, titleId, className, onClose, children }: FormModalProps) {
  return (
    <ModalBackdrop onDismiss={onClose}>
      <div
        className={className ? `createModal ${className}` : "createModal"}
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
      >
        <div className="createModalHeader">
          <div className="createModalTitle" id={titleId}>
            {title}
          </div>
          <button type="button" className="modalClose" title="Cerrar" aria-label="Cerrar" onClick={onClose}>
            ×
          </button>
        </div>
        {children}
      </div>
    </ModalBackdrop>
  );
}
