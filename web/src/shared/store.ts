import { useState, useSyncExternalStore } from "react";

/** A pure state transition: the next state from the current one and a plain action. */
export type Reducer<S, A> = (state: S, action: A) => S;

/**
 * One concern's state behind its reducer. Asynchronous operations read the
 * state in effect at the moment they run through `get`, so no render's
 * closure can hand them an old value; the view renders from the same state.
 */
export interface Store<S, A> {
  get(): S;
  dispatch(action: A): void;
  subscribe(listener: () => void): () => void;
}

export function createStore<S, A>(reducer: Reducer<S, A>, initial: S): Store<S, A> {
  let state = initial;
  const listeners = new Set<() => void>();
  return {
    get: () => state,
    dispatch(action) {
      const next = reducer(state, action);
      if (next === state) return;
      state = next;
      for (const l of [...listeners]) l();
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}

/** A store made once for the life of the component, and its current state for rendering. */
export function useStore<S, A>(reducer: Reducer<S, A>, initial: S): [S, Store<S, A>] {
  const [store] = useState(() => createStore(reducer, initial));
  const state = useSyncExternalStore(store.subscribe, store.get, store.get);
  return [state, store];
}
