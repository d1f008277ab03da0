import { TagsInput } from "../tags/TagsInput";

interface BulkTagsFieldProps {
  id: string;
  value: string;
  onChange: (text: string) => void;
}

/** The tags a bulk action adds or removes, comma-separated, completed from the library's tags. */
export function BulkTagsField({ id, value, onChange }: BulkTagsFieldProps) {
  return (
    <TagsInput
      id={id}
      autoFocus
      className="input bulkTagsInput"
      placeholder="modelo, madera, exterior"
      value={value}
      onChange={onChange}
    />
  );
}
