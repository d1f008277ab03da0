interface ErrorBannerProps {
  text: string | null;
  onRetry: () => void;
}

export function ErrorBanner({ text, onRetry }: ErrorBannerProps) {
  if (text === null) return null;
  return (
    <div className="serverBanner" role="alert">
      <span className="serverBannerText">{text}</span>
      <button type="button" className="btn" onClick={onRetry}>
        Reintentar
      </button>
    </div>
  );
}
