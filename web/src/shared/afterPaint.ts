/**
 * Runs `fn` in a task once the next frame has been painted: an animation
 * frame's callback runs before its paint, a task queued from it after.
 * Returns a function that cancels it if it has not run yet.
 */
export function afterNextPaint(fn: () => void): () => void {
  let task: number | undefined;
  const frame = requestAnimationFrame(() => {
    task = window.setTimeout(fn, 0);
  });
  return () => {
    cancelAnimationFrame(frame);
    if (task !== undefined) clearTimeout(task);
  };
}
