import { useEffect, useRef } from "react";
import { ModalBackdrop } from "../../shared/dialog/ModalBackdrop";
import { useDialogKeys } from "../keyboard/useDialogKeys";
import type { AssetView } from "./assetView";

interface DeleteConfirmDialogProps {
  asset: AssetView | null;
  onCancel: () => void;
  onConfirm: () => void;
}

export function DeleteConfirmDialog({ asset, onCancel, onConfirm }: DeleteConfirmDialogProps) {
  useDialogKeys(asset !== null, onConfirm, onCancel);
  // The focus leaves whatever lay behind the dialog.
  const dialog = useRef<HTMLDivElement>(null);
  useEffect(() => dialog.current?.focus(), [asset]);
  if (!asset) return null;
  return (
    <ModalBackdrop onDismiss={onCancel}>
      <div
        className="modal"
        role="dialog"
        aria-modal="true"
        aria-labelledby="deleteTitle"
        tabIndex={-1}
        ref={dialog}
      >
        <div className="modalTitle" id="deleteTitle">
          Eliminar asset
        </div>
        <div className="modalBody">
          ¿Estás seguro de eliminar <b>{asset.name}</b>? Se borrarán permanentemente su registro, todos sus
          archivos y todas sus imágenes.
        </div>
        <div className="modalActions">
          <button type="button" className="btn" onClick={onCancel}>
            Cancelar
          </button>
          <button type="button" className="btn deleteButton" onClick={onConfirm}>
            Eliminar todo
          </button>
        </div>
      </div>
    </ModalBackdrop>
  );
}
