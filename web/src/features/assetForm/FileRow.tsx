import type { MouseEvent } from "react";
import { fileNameOf, mediaKindOf, type MediaKind } from "../../shared/mediaKind";

export interface RemoveButtonState {
  label: string;
  disabled: boolean;
  title: string;
}

/** A remove button ("×", "…") drawn from its state: label, tooltip and whether it is enabled. */
export function RemoveButton({
  state,
  className,
  onClick,
}: {
  state: RemoveButtonState;
  className: string;
  onClick: (e: MouseEvent<HTMLButtonElement>) => void;
}) {
  return (
    <button
      type="button"
      className={className}
      title={state.title}
      aria-label={state.title}
      disabled={state.disabled}
      onClick={onClick}
    >
      {state.label}
    </button>
  );
}

interface FileRowProps {
  /** The path shown as tooltip; the row shows its last segment. */
  path: string;
  remove: RemoveButtonState;
  onRemove: () => void;
  /** Called for files with a preview kind (audio, video, pdf). */
  onPreview: (kind: MediaKind) => void;
}

/** One row of a file list: the file name, "▶" for previewable kinds, and remove. */
export function FileRow({ path, remove, onRemove, onPreview }: FileRowProps) {
  const kind = mediaKindOf(path);
  return (
    <li className="fileRow" title={path}>
      <span className="fileRowName">{fileNameOf(path)}</span>
      {kind !== null && (
        <button
          type="button"
          className="fileRowPreview"
          title="Ver preview"
          aria-label="Ver preview"
          data-kind={kind}
          onClick={() => onPreview(kind)}
        >
          ▶
        </button>
      )}
      <RemoveButton state={remove} className="fileRowRemove" onClick={onRemove} />
    </li>
  );
}
