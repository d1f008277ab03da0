import { useEffect, useRef, useState, useSyncExternalStore } from "react";
import { fileUrl, onFileDrag } from "../../api/kvo";
import { FormModal } from "../../shared/dialog/FormModal";
import { fileNameOf } from "../../shared/mediaKind";
import type { ViewerRequests } from "../../shared/viewers";
import { MetadataFields } from "../assetForm/MetadataFields";
import { FileRow } from "../assetForm/FileRow";
import type { NewAssetOperations, NewAssetStore } from "./newAssetOperations";
import { saveBlocker } from "./newAssetState";

interface NewAssetDialogProps {
  store: NewAssetStore;
  root: string;
  ops: NewAssetOperations;
  viewers: ViewerRequests;
}

const REMOVE_FILE = { label: "×", disabled: false, title: "Quitar archivo" };

function inside(el: Element | null, x: number, y: number): boolean {
  if (!el) return false;
  const r = el.getBoundingClientRect();
  return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

/**
 * The "Nuevo Asset" dialog over the form held by the root view. It follows
 * the form's store itself: a change of the form (each key typed, each cover
 * imported, the save's steps) redraws the dialog, not the browser behind it.
 */
export function NewAssetDialog({ store, root, ops, viewers }: NewAssetDialogProps) {
  const form = useSyncExternalStore(store.subscribe, store.get, store.get);
  const zone = useRef<HTMLDivElement>(null);
  const [dragOver, setDragOver] = useState(false);

  // The shell reports files dragged onto the window with their absolute
  // paths and the drop point; only a drop inside the zone adds them.
  useEffect(() => {
    if (!form.open) return undefined;
    return onFileDrag((d) => {
      const over = inside(zone.current, d.position.x, d.position.y);
      setDragOver(d.type === "over" || d.type === "enter" ? over : false);
      if (d.type === "drop" && over) void ops.addDropped(d.paths);
    });
  }, [form.open, ops]);

  if (!form.open) return null;

  const blocker = saveBlocker(form, root);
  const coverUrls = form.covers.map((c) => c.previewUrl);

  return (
    <FormModal title="Nuevo Asset" titleId="createTitle" onClose={ops.close}>
      <div className="createModalBody">
        <div
          ref={zone}
          className={`dropZone${dragOver ? " dropZoneOver" : ""}`}
          onDragOver={(e) => e.preventDefault()}
          onDrop={(e) => e.preventDefault()}
        >
          <div className="dropTitle">Drop files</div>
          <div className="dropHint">o usa “Pick Files” — un asset puede tener varios archivos</div>
          {form.files.length === 0 ? (
            <div className="dropEmpty">No files selected</div>
          ) : (
            <ul className="fileList">
              {form.files.map((path, i) => (
                <FileRow
                  key={`${i}:${path}`}
                  path={path}
                  remove={REMOVE_FILE}
                  onRemove={() => ops.removeFile(path)}
                  onPreview={(kind) =>
                    viewers.openPreview({ url: fileUrl(path), kind, title: fileNameOf(path) })
                  }
                />
              ))}
            </ul>
          )}
          <button type="button" className="btn pickFilesBtn" onClick={() => void ops.pickFiles()}>
            Pick Files
          </button>
        </div>

        <div className="panel">
          <div className="panelTitle">Metadata</div>
          <MetadataFields
            value={form}
            namePlaceholder="Ej: Cinematic Trailer MP4"
            tagsPlaceholder="Ej: trailer, 2026, mp4, marketing"
            onName={ops.setName}
            onTags={ops.setTags}
            onToggle={ops.toggleCategory}
          />
          <div className="field">
            <span className="fieldLabel">Images ({form.covers.length})</span>
            <div className="imageGallery">
              {form.covers.map((cover, i) => (
                <div
                  key={`${i}:${cover.relPath}`}
                  className="galleryThumb"
                  onDoubleClick={() => viewers.openLightbox(coverUrls, i)}
                >
                  <img src={cover.previewUrl} alt="" draggable={false} decoding="async" />
                  {cover.auto === true && <span className="galleryAutoMark">automática</span>}
                  <button
                    type="button"
                    className="thumbRemove galleryRemove"
                    title="Quitar imagen"
                    aria-label="Quitar imagen"
                    onClick={() => ops.removeCover(cover.relPath)}
                    onDoubleClick={(e) => e.stopPropagation()}
                  >
                    ×
                  </button>
                </div>
              ))}
              {form.makingCover && (
                <div className="galleryMaking" role="status">
                  haciendo portada…
                </div>
              )}
              <button
                type="button"
                className="addTile galleryAdd"
                disabled={form.pickingCovers || form.importingCovers}
                onClick={() => void ops.addCovers()}
              >
                {form.importingCovers ? "..." : "+ Agregar"}
              </button>
            </div>
          </div>
        </div>
      </div>

      <div className="createModalFooter">
        <button type="button" className="btn" onClick={ops.close}>
          Cancelar
        </button>
        <button
          type="button"
          className={`btnSave${form.saving ? " btnBusy" : ""}`}
          disabled={blocker !== null}
          aria-busy={form.saving}
          title={blocker === null ? "Guardar" : "Completa los campos para guardar"}
          onClick={() => void ops.save()}
        >
          Save to Catalog
        </button>
      </div>
    </FormModal>
  );
}
