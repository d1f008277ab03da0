// The listing's orders and the order remembered for each library. The
// settings store keeps one map, library root → order, under a key of its own.

import { settings } from "../../api/kvo";
import type { SortOrder } from "../../api/records";

export const SORT_ORDER_KEY = "sortOrderByLibrary";

export const SORT_ORDERS: readonly { value: SortOrder; label: string }[] = [
  { value: "newest", label: "Más recientes" },
  { value: "oldest", label: "Más antiguos" },
  { value: "name_asc", label: "Nombre A–Z" },
  { value: "name_desc", label: "Nombre Z–A" },
];

function isSortOrder(value: unknown): value is SortOrder {
  return SORT_ORDERS.some((o) => o.value === value);
}

function entriesOf(stored: unknown): [string, SortOrder][] {
  if (stored === null || typeof stored !== "object" || Array.isArray(stored)) return [];
  return Object.entries(stored).filter((e): e is [string, SortOrder] => isSortOrder(e[1]));
}

/** The order stored for `root`; newest first when none is, or what is stored is no order. */
export function sortOrderIn(stored: unknown, root: string): SortOrder {
  return entriesOf(stored).find(([r]) => r === root)?.[1] ?? "newest";
}

/**
 * The stored map with `root`'s order set; the other libraries' orders stay,
 * entries that hold no order are dropped.
 */
export function withSortOrder(stored: unknown, root: string, sort: SortOrder): Record<string, SortOrder> {
  return { ...Object.fromEntries(entriesOf(stored)), [root]: sort };
}

/** The order remembered for `root`; newest first when the store cannot be read. */
export async function readSortOrder(root: string): Promise<SortOrder> {
  try {
    return sortOrderIn(await settings.get(SORT_ORDER_KEY), root);
  } catch (err) {
    console.error("Failed to read the sort order:", err);
    return "newest";
  }
}

// Each write reads the map the one before it wrote, so two orders chosen in
// quick succession (or in two libraries) both end up stored.
let writes: Promise<void> = Promise.resolve();

/** Remembers `sort` for `root`; resolves once the store is saved (or failed, which is logged). */
export function rememberSortOrder(root: string, sort: SortOrder): Promise<void> {
  writes = writes.then(async () => {
    try {
      const stored = await settings.get(SORT_ORDER_KEY);
      await settings.set(SORT_ORDER_KEY, withSortOrder(stored, root, sort));
      await settings.save();
    } catch (err) {
      console.error("Failed to store the sort order:", err);
    }
  });
  return writes;
}
