import { StrictMode } from "react";
import { createRoot } from "react-dom/client";

function App() {
  return <div className="app">KVO</div>;
}

const mount = document.getElementById("root");
if (mount) {
  createRoot(mount).render(
    <StrictMode>
      <App />
    </StrictMode>,
  );
}
