import type { ReactNode } from "react";

interface ViewerButtonProps {
  className: string;
  title: string;
  disabled?: boolean;
  onClick: () => void;
  children: ReactNode;
}

/** A square viewer button; its tooltip is also its accessible name. */
export function ViewerButton({ className, title, disabled = false, onClick, children }: ViewerButtonProps) {
  return (
    <button
      type="button"
      className={`viewerBtn ${className}`}
      title={title}
      aria-label={title}
      disabled={disabled}
      onClick={onClick}
    >
      {children}
    </button>
  );
}
