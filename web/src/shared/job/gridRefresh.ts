/** The grid follows a running job, redrawn at most this often. */
export const GRID_REFRESH_MS = 1000;

/**
 * Reloads of the grid while a job runs, at most one per `GRID_REFRESH_MS`:
 * `request` asks for one (several requests inside the interval make one
 * reload), `stop` drops the one waiting when the job ends (its own final
 * reload follows). `reload` decides itself whether the grid still shows the
 * job's library.
 */
export function throttledRefresh(reload: () => void) {
  let last = 0;
  let timer: ReturnType<typeof setTimeout> | null = null;
  return {
    request() {
      if (timer !== null) return;
      const wait = Math.max(0, last + GRID_REFRESH_MS - Date.now());
      timer = setTimeout(() => {
        timer = null;
        last = Date.now();
        reload();
      }, wait);
    },
    stop() {
      if (timer !== null) clearTimeout(timer);
      timer = null;
    },
  };
}
