import { useEffect, useRef, useState, useSyncExternalStore } from "react";
import type { AssetType } from "../../api/records";
import { ModalBackdrop } from "../../shared/dialog/ModalBackdrop";
import { CategoryChips } from "../assetForm/CategoryChips";
import { useDialogKeys } from "../keyboard/useDialogKeys";
import type { BulkOperations, BulkStore } from "./bulkOperations";
import { BULK_LABELS, parseTags, type BulkKind } from "./bulkState";
import { BulkTagsField } from "./BulkTagsField";

/** "1 asset", "2.345 assets": the count the action is for, as the dialog names it. */
export function assetCount(n: number): string {
  return `${n.toLocaleString("es")} ${n === 1 ? "asset" : "assets"}`;
}

function question(kind: BulkKind, count: string): string {
  switch (kind) {
    case "addTags":
      return `Tags que se añadirán a ${count}, separados por comas:`;
    case "removeTags":
      return `Tags que se quitarán de ${count}, separados por comas:`;
    case "setCategory":
      return `Categoría que se pondrá a ${count}:`;
    case "unsetCategory":
      return `Categoría que se quitará de ${count}:`;
    case "delete":
      return "";
  }
}

/**
 * The dialog of a bulk action: the tags or the category it asks for, or the
 * delete's one confirmation, each naming how many assets it acts on.
 */
export function BulkDialog({ store, ops }: { store: BulkStore; ops: BulkOperations }) {
  const s = useSyncExternalStore(store.subscribe, store.get, store.get);
  const open = s.stage === "dialog";
  const [value, setValue] = useState("");
  const dialog = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return;
    setValue("");
    // The focus leaves whatever lay behind the dialog (the tags field takes it itself).
    if (s.kind === "delete" || s.kind === "setCategory" || s.kind === "unsetCategory") dialog.current?.focus();
  }, [open, s.kind]);

  const tags = s.kind === "addTags" || s.kind === "removeTags";
  const ready = s.count !== null && s.count > 0 && (s.kind === "delete" || (tags ? parseTags(value).length > 0 : value !== ""));
  const confirm = () => {
    if (ready) void ops.confirm(value);
  };
  useDialogKeys(open, confirm, ops.dismiss);
  if (!open) return null;

  const count = s.count === null ? "…" : assetCount(s.count);
  const isDelete = s.kind === "delete";
  return (
    <ModalBackdrop onDismiss={ops.dismiss}>
      <div
        className={`modal bulkModal${isDelete ? "" : " bulkEditModal"}`}
        role="dialog"
        aria-modal="true"
        aria-labelledby="bulkTitle"
        tabIndex={-1}
        ref={dialog}
        data-kind={s.kind}
      >
        <div className="modalTitle" id="bulkTitle">
          {isDelete ? `Eliminar ${count}` : `${BULK_LABELS[s.kind]} · ${count}`}
        </div>
        {isDelete ? (
          <div className="modalBody">
            ¿Estás seguro de eliminar <b className="bulkCount">{count}</b>? Se borrarán permanentemente sus registros,
            todos sus archivos y todas sus imágenes.
          </div>
        ) : (
          <div className="modalBody">
            <label className="bulkQuestion" htmlFor="bulkValue">
              {question(s.kind, count)}
            </label>
            {tags ? (
              <BulkTagsField id="bulkValue" value={value} onChange={setValue} />
            ) : (
              <CategoryChips chosen={value === "" ? [] : [value as AssetType]} onToggle={(c) => setValue(c === value ? "" : c)} />
            )}
          </div>
        )}
        <div className="modalActions">
          <button type="button" className="btn" onClick={ops.dismiss}>
            Cancelar
          </button>
          <button
            type="button"
            className={`btn bulkConfirm${isDelete ? " deleteButton" : " btnPrimary"}`}
            disabled={!ready}
            onClick={confirm}
          >
            {isDelete ? "Eliminar todo" : BULK_LABELS[s.kind]}
          </button>
        </div>
      </div>
    </ModalBackdrop>
  );
}
