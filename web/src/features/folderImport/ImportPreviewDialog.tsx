import { useSyncExternalStore } from "react";
import type { ImportCut } from "../../api/records";
import { FormModal } from "../../shared/dialog/FormModal";
import type { ImportOperations, ImportStore } from "./importOperations";
import { formatBytes, progressFraction, shownPreview } from "./importState";

const CUT_LABELS: [ImportCut, string][] = [
  ["per_folder", "Un asset por carpeta"],
  ["per_file", "Un asset por archivo"],
];

const COVER_SOURCE: Record<string, string> = {
  name: "por su nombre",
  largest: "la imagen más grande",
  main_file: "hecha del archivo principal",
};

/** Long lists (a collection with thousands of problems or duplicates) show their first rows only. */
const LIST_ROWS = 200;

function More({ shown, total }: { shown: number; total: number }) {
  return total > shown ? <li className="importMore">y {total - shown} más…</li> : null;
}

/** What the folder will become, before anything is copied. */
export function ImportPreviewDialog({ store, ops }: { store: ImportStore; ops: ImportOperations }) {
  const s = useSyncExternalStore(store.subscribe, store.get, store.get);
  if (s.stage !== "preview") return null;
  const preview = shownPreview(s);
  if (!preview) return null;
  const { totals } = preview;
  const hashing = s.duplicates === null;

  return (
    <FormModal title="Importar carpeta" titleId="importTitle" className="importModal" onClose={ops.close}>
      <div className="createModalBody">
        <div className="importFolder" title={s.folder}>
          {s.folder}
        </div>
        <div className="viewToggle importCuts" role="radiogroup" aria-label="Cómo cortar la carpeta">
          {CUT_LABELS.map(([cut, label]) => (
            <button
              key={cut}
              type="button"
              role="radio"
              aria-checked={s.cut === cut}
              className={`segBtn${s.cut === cut ? " segActive" : ""}`}
              data-cut={cut}
              onClick={() => ops.chooseCut(cut)}
            >
              {label}
            </button>
          ))}
        </div>
        <div className="importTotals">
          <span>
            <b data-total="assets">{totals.assets}</b> assets
          </span>
          <span>
            <b data-total="files">{totals.files}</b> archivos
          </span>
          <span>
            <b data-total="bytes">{formatBytes(totals.bytes)}</b>
          </span>
        </div>
        {preview.skipped_library && (
          <div className="importNote">La carpeta de la biblioteca queda fuera de la importación.</div>
        )}

        <div className="importTableWrap">
          <table className="importTable">
            <thead>
              <tr>
                <th>Nombre</th>
                <th>Archivos</th>
                <th>Principal</th>
                <th>Categoría</th>
                <th>Portada</th>
              </tr>
            </thead>
            <tbody>
              {preview.assets.map((a, i) => (
                <tr key={`${i}:${a.name}`} title={a.tags}>
                  <td className="importName">{a.name}</td>
                  <td className="importNum">{a.files}</td>
                  <td className="importPath">{a.main}</td>
                  <td>{a.category ?? "—"}</td>
                  <td className="importPath" title={a.cover ?? ""}>
                    {a.cover ? `${a.cover} (${COVER_SOURCE[a.cover_source ?? ""] ?? a.cover_source})` : "sin portada"}
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
          {totals.assets > preview.assets.length && (
            <div className="importMore">y {totals.assets - preview.assets.length} más…</div>
          )}
        </div>

        {preview.problems.length > 0 && (
          <div className="importSection">
            <div className="panelTitle">Problemas ({preview.problems.length})</div>
            <ul className="importIssues">
              {preview.problems.slice(0, LIST_ROWS).map((p, i) => (
                <li key={`${i}:${p.path}`}>
                  <span className="importPath">{p.path}</span>: {p.reason}
                </li>
              ))}
              <More shown={LIST_ROWS} total={preview.problems.length} />
            </ul>
          </div>
        )}

        <div className="importSection importDuplicates">
          {hashing ? (
            <>
              <div className="panelTitle">
                Buscando duplicados… {s.dryRunProgress ? `${s.dryRunProgress.done} / ${s.dryRunProgress.total}` : ""}
              </div>
              <div className="importBar">
                <div className="importBarFill" style={{ width: `${progressFraction(s.dryRunProgress) * 100}%` }} />
              </div>
            </>
          ) : (
            <>
              <div className="panelTitle">Duplicados ({s.duplicates!.length})</div>
              {s.duplicates!.length > 0 && (
                <ul className="importIssues">
                  {s.duplicates!.slice(0, LIST_ROWS).map((d, i) => (
                    <li key={`${i}:${d.path}`}>
                      <span className="importPath">{d.path}</span>
                      {d.of === "library" ? " ya está en la biblioteca: " : " repite "}
                      <span className="importPath">{d.where}</span>
                    </li>
                  ))}
                  <More shown={LIST_ROWS} total={s.duplicates!.length} />
                </ul>
              )}
            </>
          )}
          <div className="viewToggle" role="radiogroup" aria-label="Duplicados">
            {(
              [
                [true, "Omitir duplicados"],
                [false, "Importar igualmente"],
              ] as const
            ).map(([skip, label]) => (
              <button
                key={label}
                type="button"
                role="radio"
                aria-checked={s.skipDuplicates === skip}
                className={`segBtn${s.skipDuplicates === skip ? " segActive" : ""}`}
                onClick={() => ops.chooseSkipDuplicates(skip)}
              >
                {label}
              </button>
            ))}
          </div>
        </div>
      </div>

      <div className="createModalFooter">
        <button type="button" className="btn" onClick={ops.close}>
          Cancelar
        </button>
        <button
          type="button"
          className="btnSave importStart"
          disabled={totals.assets === 0}
          onClick={() => void ops.start()}
        >
          Importar
        </button>
      </div>
    </FormModal>
  );
}
