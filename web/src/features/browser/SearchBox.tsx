import { useRef, useState } from "react";
import { SearchIcon, TagIcon } from "../../shared/icons";
import { TagListPanel } from "../tags/TagListPanel";

interface SearchBoxProps {
  value: string;
  disabled: boolean;
  onChange: (text: string) => void;
  /** The exact tag filter, shown as a chip before the text; null for none. */
  tag: string | null;
  /** Without a library there is no tag list to open. */
  tagsEnabled: boolean;
  onTag: (tag: string | null) => void;
}

export function SearchBox({ value, disabled, onChange, tag, tagsEnabled, onTag }: SearchBoxProps) {
  const [listOpen, setListOpen] = useState(false);
  const wrap = useRef<HTMLDivElement>(null);
  const listButton = useRef<HTMLButtonElement>(null);
  const input = useRef<HTMLInputElement>(null);

  const closeList = () => {
    setListOpen(false);
    listButton.current?.focus();
  };

  return (
    <div ref={wrap} className={`searchWrap${disabled ? " disabled" : ""}${tag !== null ? " searchWrapTagged" : ""}`}>
      <SearchIcon size={15} className="searchIcon" />
      {tag !== null && (
        <span className="tagChip" title={`Tag: ${tag}`}>
          <TagIcon size={12} />
          <span className="tagChipName">{tag}</span>
          <button
            type="button"
            className="tagChipRemove"
            aria-label={`Quitar el filtro de tag ${tag}`}
            title="Quitar el filtro de tag"
            onClick={() => {
              onTag(null);
              input.current?.focus();
            }}
          >
            ×
          </button>
        </span>
      )}
      <input
        ref={input}
        className="search"
        type="text"
        value={value}
        placeholder={tag !== null ? "Buscar en este tag..." : "Buscar por nombre o tags..."}
        spellCheck={false}
        disabled={disabled}
        onChange={(e) => onChange(e.target.value)}
        onKeyDown={(e) => {
          // Backspace in an empty box takes the chip before it away.
          if (e.key === "Backspace" && value === "" && tag !== null) {
            e.preventDefault();
            onTag(null);
          }
        }}
      />
      {value !== "" && (
        <button type="button" className="searchClear" onClick={() => onChange("")}>
          Clear
        </button>
      )}
      <button
        ref={listButton}
        type="button"
        className={`tagListBtn${listOpen ? " tagListBtnOpen" : ""}`}
        title="Lista de tags"
        aria-label="Lista de tags"
        aria-haspopup="dialog"
        aria-expanded={listOpen}
        disabled={disabled || !tagsEnabled}
        onClick={() => setListOpen((o) => !o)}
      >
        <TagIcon size={15} />
      </button>
      {listOpen && (
        <TagListPanel
          anchor={wrap}
          onClose={closeList}
          onChoose={(chosen) => {
            setListOpen(false);
            onTag(chosen);
            input.current?.focus();
          }}
        />
      )}
    </div>
  );
}
