// The library session's state (the open library, the banner, the progress
// overlay and the toast) and its transitions as plain actions.

import type { ToastState } from "../../shared/toast/Toast";
import type { OverlayState } from "./LibraryLoaderOverlay";


export interface SessionState {
  /** The open library folder exactly as delivered; "" while none is chosen. */
  root: string;
  /** The root whose catalogue database is open; "" while none of ours is. */
  openedRoot: string;
  /**
   * Counts the changes of the root: an operation that started under one
   * count belongs to a library that is no longer open under another, even
   * when the same folder was chosen again since.
   */
  libraryNumber: number;
  /** The catalogue connection's label, shown only in the health-failure message. */
  serverUrl: string;
  banner: string | null;
  overlay: OverlayState;
  toast: ToastState | null;
  toastCounter: number;
}

export const SERVER_URL = "direct-sqlite";

export const initialSession: SessionState = {
  root: "",
  openedRoot: "",
  libraryNumber: 0,
  serverUrl: SERVER_URL,
  banner: null,
  overlay: { active: false, percent: 0, message: "" },
  toast: null,
  toastCounter: 0,
};

export type SessionAction =
  | { type: "rootChosen"; root: string }
  | { type: "openStep"; percent: number; message: string }
  | { type: "databaseOpened"; root: string }
  | { type: "openFailed"; root: string | null; banner: string }
  | { type: "overlayHidden" }
  | { type: "bannerSet"; text: string | null }
  | { type: "toastShown"; text: string; success: boolean }
  | { type: "toastExpired"; id: number };

export function sessionReducer(state: SessionState, action: SessionAction): SessionState {
  switch (action.type) {
    case "rootChosen":
      // Once set, the root never becomes empty again while the application runs.
      if (action.root === "" || action.root === state.root) return state;
      return { ...state, root: action.root, libraryNumber: state.libraryNumber + 1 };
    case "openStep":
      return { ...state, overlay: { active: true, percent: action.percent, message: action.message } };
    case "databaseOpened":
      return { ...state, openedRoot: action.root };
    case "openFailed":
      return {
        ...state,
        // A root whose database could not be selected is no longer known
        // to be open; a failed health check leaves the selection as it is.
        openedRoot: action.root !== null && state.openedRoot === action.root ? "" : state.openedRoot,
        banner: action.banner,
        overlay: initialSession.overlay,
      };
    case "overlayHidden":
      return state.overlay.active ? { ...state, overlay: initialSession.overlay } : state;
    case "bannerSet":
      return state.banner === action.text ? state : { ...state, banner: action.text };
    case "toastShown": {
      const id = state.toastCounter + 1;
      return { ...state, toastCounter: id, toast: { id, text: action.text, success: action.success } };
    }
    case "toastExpired":
      // A replaced toast's timer leaves its successor alone.
      return state.toast !== null && state.toast.id === action.id ? { ...state, toast: null } : state;
  }
}
