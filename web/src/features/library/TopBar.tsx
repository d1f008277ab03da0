import type { ReactNode } from "react";
import { FolderIcon } from "../../shared/icons";
import { folderName } from "./folderName";

interface TopBarProps {
  root: string;
  total: number;
  loading: boolean;
  onChooseFolder: () => void;
  /** The right-hand controls: new asset, search, view toggle, refresh. */
  children: ReactNode;
}

export function TopBar({ root, total, loading, onChooseFolder, children }: TopBarProps) {
  const chosen = root !== "";
  return (
    <header className="topbar">
      <div className="topbarLeft">
        <button
          type="button"
          className="folderPillBtn"
          title={chosen ? root : "Selecciona una carpeta"}
          onClick={onChooseFolder}
        >
          <FolderIcon size={15} />
          <span className="folderPillName">{chosen ? folderName(root) : "Select Folder"}</span>
        </button>
        <div className="titleBlock">
          <div className="title">Catalog</div>
          <div className="subtitle">
            <span className="countBadge">{total}</span> {total === 1 ? "item" : "items"}
            {loading ? " · loading…" : ""}
          </div>
        </div>
      </div>
      <div className="actions">{children}</div>
    </header>
  );
}
