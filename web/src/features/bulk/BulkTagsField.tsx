interface BulkTagsFieldProps {
  id: string;
  value: string;
  onChange: (text: string) => void;
}

/**
 * The tags a bulk action adds or removes, comma-separated. Kept as its own
 * field so that completion from the library's tags plugs in here alone.
 */
export function BulkTagsField({ id, value, onChange }: BulkTagsFieldProps) {
  return (
    <input
      id={id}
      className="input bulkTagsInput"
      type="text"
      autoFocus
      spellCheck={false}
      placeholder="modelo, madera, exterior"
      value={value}
      onChange={(e) => onChange(e.target.value)}
    />
  );
}
