import { useId, useRef, useState, type KeyboardEvent, type RefObject } from "react";
import { usePopupDismiss } from "../../shared/usePopupDismiss";
import { moveHighlight } from "./tagCompletion";
import { useTagList } from "./useTagList";

type TagOrder = "count" | "name";

// A light pause after each key: the list answers within a frame or two, so
// only a burst of keys is folded into one call.
const FILTER_DELAY_MS = 40;

interface TagListPanelProps {
  /** The search box's wrapper: a press inside it (the button that opened the list) is no press outside. */
  anchor: RefObject<HTMLElement | null>;
  onChoose: (tag: string) => void;
  onClose: () => void;
}

/**
 * Every tag of the library with its count, by count or by name, narrowed
 * as the user types in its own filter box. Mounted only while open.
 */
export function TagListPanel({ anchor, onChoose, onClose }: TagListPanelProps) {
  const [order, setOrder] = useState<TagOrder>("count");
  const [filter, setFilter] = useState("");
  const [active, setActive] = useState(-1);
  const listId = useId();
  const listRef = useRef<HTMLDivElement>(null);
  usePopupDismiss(true, anchor, onClose, true);

  const contains = filter.trim();
  const list = useTagList({ order, ...(contains === "" ? {} : { contains }) }, contains === "" ? 0 : FILTER_DELAY_MS);
  const tags = list?.tags ?? [];

  const highlight = (index: number) => {
    setActive(index);
    listRef.current?.querySelector(`[data-index="${index}"]`)?.scrollIntoView({ block: "nearest" });
  };

  const onKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      e.preventDefault();
      highlight(moveHighlight(active, tags.length, e.key));
    } else if (e.key === "Enter") {
      const chosen = tags[active] ?? tags[0];
      e.preventDefault();
      if (chosen) onChoose(chosen.tag);
    }
  };

  const footer =
    list === null
      ? "Cargando tags…"
      : list.total > tags.length
        ? `${tags.length} de ${list.total} tags`
        : `${list.total} ${list.total === 1 ? "tag" : "tags"}`;

  return (
    <div className="tagList" role="dialog" aria-label="Tags de la biblioteca">
      <div className="tagListHead">
        <input
          className="input tagListFilter"
          type="text"
          value={filter}
          placeholder="Filtrar tags…"
          spellCheck={false}
          autoFocus
          aria-controls={listId}
          aria-activedescendant={active >= 0 ? `${listId}-${active}` : undefined}
          onChange={(e) => {
            setFilter(e.target.value);
            setActive(-1);
          }}
          onKeyDown={onKey}
        />
        <div className="viewToggle tagOrder" role="group" aria-label="Orden de los tags">
          {(
            [
              ["count", "Por uso"],
              ["name", "A–Z"],
            ] as const
          ).map(([value, label]) => (
            <button
              key={value}
              type="button"
              className={`segBtn${order === value ? " segActive" : ""}`}
              aria-pressed={order === value}
              data-order={value}
              onClick={() => {
                setOrder(value);
                setActive(-1);
              }}
            >
              {label}
            </button>
          ))}
        </div>
      </div>
      <div className="tagListRows" id={listId} role="listbox" ref={listRef}>
        {list !== null && tags.length === 0 && (
          <div className="tagListEmpty">{contains === "" ? "Esta biblioteca no tiene tags." : "Ningún tag coincide."}</div>
        )}
        {tags.map((t, i) => (
          <button
            key={t.tag}
            id={`${listId}-${i}`}
            type="button"
            role="option"
            aria-selected={i === active}
            tabIndex={-1}
            data-index={i}
            data-tag={t.tag}
            className={`tagRow${i === active ? " tagRowActive" : ""}`}
            onMouseEnter={() => setActive(i)}
            onClick={() => onChoose(t.tag)}
          >
            <span className="tagRowName">{t.tag}</span>
            <span className="tagRowCount">{t.count}</span>
          </button>
        ))}
      </div>
      <div className="tagListFoot">{footer}</div>
    </div>
  );
}
