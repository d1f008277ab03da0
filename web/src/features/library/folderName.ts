/**
 * The folder name shown in the top bar: the last non-empty piece of the root
 * split at "/" and "\"; a root with no such piece (such as "/") is shown whole.
 */
export function folderName(root: string): string {
  const pieces = root.split(/[/\\]/).filter((p) => p !== "");
  return pieces.length > 0 ? (pieces[pieces.length - 1] as string) : root;
}
