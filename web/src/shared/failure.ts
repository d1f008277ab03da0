// How a failed call becomes text on screen.
//
// A backend command fails with its plain message string; the page itself
// fails with Error objects (script errors, the bridge's own errors).

/** The failure's own message when it is an Error raised on the page, else `fallback`. */
export function messageOr(failure: unknown, fallback: string): string {
  if (failure instanceof Error && failure.message !== "") return failure.message;
  return fallback;
}

/** The failure converted to text whatever it is: a backend message stays unchanged. */
export function failureText(failure: unknown): string {
  return String(failure);
}
