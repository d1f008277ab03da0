import { useId, useState, type KeyboardEvent } from "react";
import { acceptTag, freshSuggestions, moveHighlight, typedTag } from "./tagCompletion";
import { useTagList } from "./useTagList";

// Few rows: the list completes one word, it is no browser.
const SUGGESTIONS = 8;

interface TagsInputProps {
  value: string;
  onChange: (text: string) => void;
  placeholder?: string;
  name?: string;
  className?: string;
  disabled?: boolean;
  id?: string;
  autoFocus?: boolean;
}

/**
 * A comma-separated tag field that completes the tag being typed from the
 * library's tags, most used first. The arrows move in the list, Enter or
 * Tab accept (the shown spelling, then ", "), Escape closes the list and
 * nothing else; the next key typed opens it again.
 */
export function TagsInput({
  value,
  onChange,
  placeholder,
  name = "tags",
  className = "input",
  disabled,
  id,
  autoFocus,
}: TagsInputProps) {
  const [focused, setFocused] = useState(false);
  const [dismissed, setDismissed] = useState(false);
  const [active, setActive] = useState(0);
  const listId = useId();

  const typed = typedTag(value);
  const asking = focused && !dismissed && typed !== "";
  const list = useTagList(asking ? { order: "count", prefix: typed, limit: SUGGESTIONS } : null, 0);
  const rows = asking && list !== null ? freshSuggestions(value, list.tags.map((t) => t.tag)) : [];
  const counts = new Map(list?.tags.map((t) => [t.tag, t.count]));
  const open = rows.length > 0;
  const current = open ? Math.min(active, rows.length - 1) : -1;

  const accept = (tag: string) => {
    onChange(acceptTag(value, tag));
    setActive(0);
  };

  const onKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (!open) return;
    const key = e.key;
    if (key === "ArrowDown" || key === "ArrowUp") {
      e.preventDefault();
      setActive(moveHighlight(current, rows.length, key));
    } else if ((key === "Enter" || key === "Tab") && !e.shiftKey) {
      const tag = rows[current];
      if (tag === undefined) return;
      e.preventDefault();
      e.stopPropagation();
      accept(tag);
    } else if (key === "Escape") {
      e.preventDefault();
      e.stopPropagation();
      setDismissed(true);
    }
  };

  return (
    <span className="tagsInput">
      <input
        id={id}
        autoFocus={autoFocus}
        className={className}
        name={name}
        placeholder={placeholder}
        value={value}
        disabled={disabled}
        autoComplete="off"
        spellCheck={false}
        role="combobox"
        aria-autocomplete="list"
        aria-expanded={open}
        aria-controls={listId}
        aria-activedescendant={current >= 0 ? `${listId}-${current}` : undefined}
        onChange={(e) => {
          onChange(e.target.value);
          setDismissed(false);
          setActive(0);
        }}
        onFocus={() => setFocused(true)}
        onBlur={() => setFocused(false)}
        onKeyDown={onKey}
      />
      {open && (
        <span className="tagSuggestions" id={listId} role="listbox">
          {rows.map((tag, i) => (
            <span
              key={tag}
              id={`${listId}-${i}`}
              role="option"
              aria-selected={i === current}
              data-tag={tag}
              className={`tagRow${i === current ? " tagRowActive" : ""}`}
              // Pressing a row must not take the focus from the field.
              onMouseDown={(e) => {
                e.preventDefault();
                accept(tag);
              }}
              onMouseEnter={() => setActive(i)}
            >
              <span className="tagRowName">{tag}</span>
              <span className="tagRowCount">{counts.get(tag)}</span>
            </span>
          ))}
        </span>
      )}
    </span>
  );
}
