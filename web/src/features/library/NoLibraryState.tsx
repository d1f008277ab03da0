import { FolderIcon } from "../../shared/icons";

export function NoLibraryState() {
  return (
    <div className="emptyState">
      <div className="emptyIcon">
        <FolderIcon size={26} />
      </div>
      <div className="emptyTitle">No library selected</div>
      <div className="emptyHint">
        Click the folder icon above to choose one and start browsing and cataloging your assets.
      </div>
    </div>
  );
}
