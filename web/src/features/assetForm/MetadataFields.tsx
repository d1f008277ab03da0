import type { AssetType } from "../../api/records";
import { TagsInput } from "../tags/TagsInput";
import { CategoryChips } from "./CategoryChips";
import type { Metadata } from "./metadata";

interface MetadataFieldsProps {
  value: Metadata;
  namePlaceholder: string;
  tagsPlaceholder: string;
  /** Extra class of the name input (the editor's large one). */
  nameClass?: string;
  onName: (text: string) => void;
  onTags: (text: string) => void;
  onToggle: (value: AssetType) => void;
}

/** "Nombre", "Tags" and "Categorías", in this order. */
export function MetadataFields(p: MetadataFieldsProps) {
  return (
    <>
      <label className="field">
        <span className="fieldLabel">Nombre</span>
        <input
          className={`input${p.nameClass ? ` ${p.nameClass}` : ""}`}
          name="name"
          placeholder={p.namePlaceholder}
          value={p.value.name}
          onChange={(e) => p.onName(e.target.value)}
        />
      </label>
      <label className="field">
        <span className="fieldLabel">Tags</span>
        <TagsInput placeholder={p.tagsPlaceholder} value={p.value.tags} onChange={p.onTags} />
      </label>
      <div className="field">
        <span className="fieldLabel">Categorías</span>
        <CategoryChips chosen={p.value.categories} onToggle={p.onToggle} />
      </div>
    </>
  );
}
