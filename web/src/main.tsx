import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { App } from "./app/App";
import { RenderErrorBoundary } from "./app/RenderErrorBoundary";
import "./styles/fonts.css";
import "./styles/tokens.css";
import "./styles/base.css";
import "./styles/frame.css";
import "./styles/controls.css";
import "./styles/browser.css";
import "./styles/dialogs.css";
import "./styles/assetForm.css";
import "./styles/detail.css";
import "./styles/folderImport.css";
import "./styles/jobPanel.css";
import "./styles/selection.css";
import "./styles/viewers.css";
import "./styles/tags.css";

const mount = document.getElementById("root");
if (mount) {
  createRoot(mount).render(
    <StrictMode>
      <RenderErrorBoundary>
        <App />
      </RenderErrorBoundary>
    </StrictMode>,
  );
}
