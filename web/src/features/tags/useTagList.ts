import { useEffect, useState } from "react";
import { invoke } from "../../api/kvo";
import type { Commands, TagList } from "../../api/records";

export type TagListArgs = Commands["list_catalog_tags"]["args"];

/**
 * The library's tags for `args` (null: none asked), fetched `delayMs` after
 * the arguments last changed. Answers may arrive out of order while the user
 * types; only the answer to the arguments in effect is kept. A failed call is
 * logged and shows as an empty list.
 */
export function useTagList(args: TagListArgs | null, delayMs: number): TagList | null {
  const [answer, setAnswer] = useState<{ key: string; list: TagList } | null>(null);
  const key = args === null ? null : JSON.stringify(args);

  useEffect(() => {
    if (key === null) return undefined;
    let live = true;
    const timer = setTimeout(() => {
      invoke("list_catalog_tags", JSON.parse(key) as TagListArgs)
        .then((list) => {
          if (live) setAnswer({ key, list });
        })
        .catch((err: unknown) => {
          console.error("list_catalog_tags failed:", err);
          if (live) setAnswer({ key, list: { tags: [], total: 0 } });
        });
    }, delayMs);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [key, delayMs]);

  // Until the new answer comes the last one stays on screen, so typing does
  // not make the list flicker.
  return key === null ? null : (answer?.list ?? null);
}
