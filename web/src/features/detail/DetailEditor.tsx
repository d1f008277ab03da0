import { memo, startTransition, useEffect, useState, useSyncExternalStore } from "react";
import { afterNextPaint } from "../../shared/afterPaint";
import { ModalBackdrop } from "../../shared/dialog/ModalBackdrop";
import { fileNameOf } from "../../shared/mediaKind";
import type { ViewerRequests } from "../../shared/viewers";
import { MetadataFields } from "../assetForm/MetadataFields";
import { FileRow, RemoveButton } from "../assetForm/FileRow";
import { libraryFileUrl } from "../assetForm/libraryFiles";
import type { DetailOperations, DetailStore } from "./detailOperations";
import { offersCover, removeButton } from "./detailState";
import type { AssetFile, AssetImage } from "../../api/records";

const NONE_YET: never[] = [];

interface DetailEditorProps {
  store: DetailStore;
  root: string;
  ops: DetailOperations;
  viewers: ViewerRequests;
}

/**
 * The asset detail editor: the media column and the information column. It
 * follows the editor's store itself, so a change in the editor (each image
 * added, each key typed) redraws the editor and not the browser behind it.
 */
export function DetailEditor({ store, root, ops, viewers }: DetailEditorProps) {
  const detail = useSyncExternalStore(store.subscribe, store.get, store.get);
  // The strip and the file list (hundreds of entries for some assets) are
  // filled once the frame that shows the lists' main image has been painted,
  // in a render of their own that gives way to the browser: their first
  // drawing (hundreds of entries made, laid out, and their thumbnails
  // fetched) would otherwise hold that frame back. Both are memoised down to
  // each entry: adding or removing one entry redraws that entry and the ones
  // whose frame or button changed, not the hundreds beside them.
  const listsIn = detail.asset !== null && !detail.loading;
  const [filled, setFilled] = useState(0);
  useEffect(() => {
    if (!listsIn || filled === detail.openId) return undefined;
    const openId = detail.openId;
    return afterNextPaint(() => startTransition(() => setFilled(openId)));
  }, [listsIn, filled, detail.openId]);
  // The render that fills them is a transition (it gives way); from then on
  // an added or removed entry shows in the same render as the rest.
  const fill = filled === detail.openId;
  const stripImages = fill ? detail.images : NONE_YET;
  const listedFiles = fill ? detail.files : NONE_YET;
  if (detail.asset === null) return null;
  const { images, files, loading } = detail;
  const current = detail.current < images.length ? detail.current : 0;
  const shown = images[current];
  // Only the shown image's URL is needed to draw; the lightbox gets them all when asked.
  const openLightbox = () =>
    viewers.openLightbox(
      images.map((i) => libraryFileUrl(root, i.rel_path)),
      current,
    );

  return (
    <ModalBackdrop onDismiss={ops.closeDetail}>
      <div className="detailModal" role="dialog" aria-modal="true" aria-label={detail.asset.name}>
        <div className="detailMedia">
          <div className="detailMainImageWrap">
            {loading ? (
              <div className="detailPlaceholder">Cargando...</div>
            ) : shown === undefined ? (
              <div className="detailPlaceholder">
                Sin imágenes
                {offersCover(detail) && (
                  <button
                    type="button"
                    className="btn detailMakeCover"
                    disabled={detail.makingCover}
                    aria-busy={detail.makingCover}
                    onClick={() => void ops.generateCover()}
                  >
                    {detail.makingCover ? "Generando portada..." : "Generar portada"}
                  </button>
                )}
              </div>
            ) : (
              <>
                <img
                  className="detailMainImage"
                  src={libraryFileUrl(root, shown.rel_path)}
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
          <ThumbStrip
            images={stripImages}
            current={current}
            removingImage={detail.removingImage}
            adding={detail.addingImages}
            loading={loading}
            root={root}
            ops={ops}
          />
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
            <FileList files={listedFiles} removingFile={detail.removingFile} root={root} ops={ops} viewers={viewers} />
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

interface ThumbStripProps {
  images: AssetImage[];
  current: number;
  removingImage: string | null;
  adding: boolean;
  loading: boolean;
  root: string;
  ops: DetailOperations;
}

const ThumbStrip = memo(function ThumbStrip({ images, current, removingImage, adding, loading, root, ops }: ThumbStripProps) {
  const last = images.length <= 1;
  return (
    <div className="detailThumbStrip">
      {images.map((image, i) => (
        <Thumb
          key={image.id}
          image={image}
          index={i}
          active={i === current}
          removing={removingImage === image.id}
          last={last}
          root={root}
          ops={ops}
        />
      ))}
      <button
        type="button"
        className="addTile detailThumbAdd"
        disabled={adding || loading}
        onClick={() => void ops.addDetailImages()}
      >
        {adding ? "..." : "+ Agregar"}
      </button>
    </div>
  );
});

interface ThumbProps {
  image: AssetImage;
  index: number;
  active: boolean;
  removing: boolean;
  /** The only image: its remove button is disabled. */
  last: boolean;
  root: string;
  ops: DetailOperations;
}

const Thumb = memo(function Thumb({ image, index, active, removing, last, root, ops }: ThumbProps) {
  const remove = removeButton("image", last ? 1 : 2, removing);
  return (
    <div
      className={`detailThumb${active ? " detailThumbActive" : ""}`}
      data-id={image.id}
      onClick={() => ops.choose(index)}
    >
      <img src={libraryFileUrl(root, image.rel_path)} alt="" draggable={false} loading="lazy" decoding="async" />
      <RemoveButton
        state={remove}
        className="thumbRemove detailThumbRemove"
        onClick={(e) => {
          e.stopPropagation();
          void ops.removeDetailImage(image);
        }}
      />
    </div>
  );
});

interface FileListProps {
  files: AssetFile[];
  removingFile: string | null;
  root: string;
  ops: DetailOperations;
  viewers: ViewerRequests;
}

const FileList = memo(function FileList({ files, removingFile, root, ops, viewers }: FileListProps) {
  const last = files.length <= 1;
  return (
    <ul className="fileList">
      {files.map((file) => (
        <DetailFileRow
          key={file.id}
          file={file}
          removing={removingFile === file.id}
          last={last}
          root={root}
          ops={ops}
          viewers={viewers}
        />
      ))}
    </ul>
  );
});

interface DetailFileRowProps {
  file: AssetFile;
  removing: boolean;
  /** The only file: its remove button is disabled. */
  last: boolean;
  root: string;
  ops: DetailOperations;
  viewers: ViewerRequests;
}

const DetailFileRow = memo(function DetailFileRow({ file, removing, last, root, ops, viewers }: DetailFileRowProps) {
  return (
    <FileRow
      path={file.rel_path}
      remove={removeButton("file", last ? 1 : 2, removing)}
      onRemove={() => void ops.removeDetailFile(file)}
      onPreview={(kind) =>
        viewers.openPreview({
          url: libraryFileUrl(root, file.rel_path),
          kind,
          title: fileNameOf(file.rel_path),
        })
      }
    />
  );
});
