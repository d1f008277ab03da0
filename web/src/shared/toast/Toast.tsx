export interface ToastState {
  id: number;
  text: string;
  success: boolean;
}

export function Toast({ toast }: { toast: ToastState | null }) {
  if (!toast) return null;
  return (
    <div
      key={toast.id}
      data-id={toast.id}
      className={`toast ${toast.success ? "toastSuccess" : "toastError"}`}
      role="status"
    >
      <span className="toastIcon" aria-hidden="true">
        {toast.success ? "✓" : "✕"}
      </span>
      <span className="toastText">{toast.text}</span>
    </div>
  );
}
