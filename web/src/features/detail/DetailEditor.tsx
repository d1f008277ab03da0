import { useDeferredValue } from "react";
import { ModalBackdrop } from "../../shared/dialog/ModalBackdrop";
import { fileNameOf } from "../../shared/mediaKind";
import type { ViewerRequests } from "../../shared/viewers";
import { MetadataFields } from "../assetForm/MetadataFields";
import { FileRow } from "../assetForm/FileRow";
import { libraryFileUrl } from "../assetForm/libraryFiles";
import type { DetailOperations } from "./detailOperations";
import { removeButton, type DetailState } from "./detailState";

interface DetailEditorProps {
  detail: DetailState;
  root: string;
  ops: DetailOperations;
  viewers: ViewerRequests;
}

/** The asset detail editor: the media column and the information column. */
export function DetailEditor({ detail, root, ops, viewers }: DetailEditorProps) {
  // The strip and the file list (hundreds of entries for some assets) follow
  // the lists in a render of their own that gives way to the browser, so the
  // main image and the fields are on screen first.
  const stripImages = useDeferredValue(detail.images);
  const listedFiles = useDeferredValue(detail.files);
  if (detail.asset === null) return null;
  const { images, files, loading } = detail;
  const urls = images.map((i) => libraryFileUrl(root, i.rel_path));
  const current = detail.current < images.length ? detail.current : 0;
  const openLightbox = () => viewers.openLightbox(urls, current);

  return (
    <ModalBackdrop onDismiss={ops.closeDetail}>
      <div className="detailModal" role="dialog" aria-modal="true" aria-label={detail.asset.name}>
        <div className="detailMedia">
          <div className="detailMainImageWrap">
            {loading ? (
              <div className="detailPlaceholder">Cargando...</div>
            ) : images.length === 0 ? (
              <div className="detailPlaceholder">Sin imágenes</div>
            ) : (
              <>
                <img
                  className="detailMainImage"
                  src={urls[current]}
                  alt={detail.name}
                  draggable={false}
                  onDoubleClick={openLightbox}
                />
                <button
                  type="button"
                  className="detailExpand"
                  title="Ver en grande"
                  aria-label="Ver en grande"
                  onClick={openLightbox}
                >
                  ⤢
                </button>
                {images.length >= 2 && (
                  <>
                    <button
                      type="button"
                      className="detailStep detailPrev"
                      title="Anterior"
                      aria-label="Anterior"
                      onClick={() => ops.step(-1)}
                    >
                      ‹
                    </button>
                    <button
                      type="button"
                      className="detailStep detailNext"
                      title="Siguiente"
                      aria-label="Siguiente"
                      onClick={() => ops.step(1)}
                    >
                      ›
                    </button>
                  </>
                )}
              </>
            )}
          </div>
          <div className="detailThumbStrip">
            {stripImages.map((image, i) => {
              const remove = removeButton("image", stripImages.length, detail.removingImage === image.id);
              return (
                <div
                  key={image.id}
                  className={`detailThumb${i === current ? " detailThumbActive" : ""}`}
                  data-id={image.id}
                  onClick={() => ops.choose(i)}
                >
                  <img
                    src={libraryFileUrl(root, image.rel_path)}
                    alt=""
                    draggable={false}
                    loading="lazy"
                    decoding="async"
                  />
                  <button
                    type="button"
                    className="thumbRemove detailThumbRemove"
                    title={remove.title}
                    aria-label={remove.title}
                    disabled={remove.disabled}
                    onClick={(e) => {
                      e.stopPropagation();
                      void ops.removeDetailImage(image);
                    }}
                  >
                    {remove.label}
                  </button>
                </div>
              );
            })}
            <button
              type="button"
              className="addTile detailThumbAdd"
              disabled={detail.addingImages || loading}
              onClick={() => void ops.addDetailImages()}
            >
              {detail.addingImages ? "..." : "+ Agregar"}
            </button>
          </div>
        </div>

        <div className="detailInfo">
          <MetadataFields
            value={detail}
            namePlaceholder="Nombre del asset"
            tagsPlaceholder="Ej: trailer, 2026, mp4"
            nameClass="detailNameInput"
            onName={ops.setName}
            onTags={ops.setTags}
            onToggle={ops.toggleCategory}
          />
          <button type="button" className="btnPrimary detailReveal" onClick={() => void ops.revealMainFile()}>
            Abrir ubicación
          </button>

          <div className="detailSection">
            <div className="detailSectionTitle">Detalles</div>
            <div className="detailRow">
              <span>Imágenes</span>
              <span className="detailImageCount">{images.length}</span>
            </div>
          </div>

          <div className="detailSection">
            <div className="detailSectionTitle">Archivos ({files.length})</div>
            <ul className="fileList">
              {listedFiles.map((file) => (
                <FileRow
                  key={file.id}
                  path={file.rel_path}
                  remove={removeButton("file", listedFiles.length, detail.removingFile === file.id)}
                  onRemove={() => void ops.removeDetailFile(file)}
                  onPreview={(kind) =>
                    viewers.openPreview({
                      url: libraryFileUrl(root, file.rel_path),
                      kind,
                      title: fileNameOf(file.rel_path),
                    })
                  }
                />
              ))}
            </ul>
            <button
              type="button"
              className="btn fileAddBtn"
              disabled={detail.addingFiles || loading}
              onClick={() => void ops.addDetailFiles()}
            >
              {detail.addingFiles ? "Agregando..." : "+ Agregar archivos"}
            </button>
          </div>

          <div className="detailFooterActions">
            <button type="button" className="btn deleteButton" onClick={ops.deleteAsset}>
              Eliminar asset
            </button>
            <button
              type="button"
              className="btnSave"
              disabled={detail.saving}
              onClick={() => void ops.saveDetail()}
            >
              {detail.saving ? "Guardando..." : "Guardar cambios"}
            </button>
            <button type="button" className="btn" onClick={ops.closeDetail}>
              Cancelar
            </button>
          </div>
        </div>
      </div>
    </ModalBackdrop>
  );
}
