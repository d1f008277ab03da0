import { SearchIcon } from "../../shared/icons";

export function NoAssetsState({ libraryEmpty }: { libraryEmpty: boolean }) {
  return (
    <div className="emptyState">
      <div className="emptyIcon">
        <SearchIcon size={26} />
      </div>
      <div className="emptyTitle">No assets found</div>
      <div className="emptyHint">
        {libraryEmpty
          ? "This library is empty. Click “Nuevo Asset” to add your first one."
          : "Try adjusting your search or file type filter."}
      </div>
    </div>
  );
}
