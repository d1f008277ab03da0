import { SearchIcon } from "../../shared/icons";

interface SearchBoxProps {
  value: string;
  disabled: boolean;
  onChange: (text: string) => void;
}

export function SearchBox({ value, disabled, onChange }: SearchBoxProps) {
  return (
    <div className={`searchWrap${disabled ? " disabled" : ""}`}>
      <SearchIcon size={15} className="searchIcon" />
      <input
        className="search"
        type="text"
        value={value}
        placeholder="Buscar por nombre o tags..."
        spellCheck={false}
        disabled={disabled}
        onChange={(e) => onChange(e.target.value)}
      />
      {value !== "" && (
        <button type="button" className="searchClear" onClick={() => onChange("")}>
          Clear
        </button>
      )}
    </div>
  );
}
