import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
// The shared sheet first: every feature's sheet, imported by its components, comes after it.
import "./styles.css";
import { App } from "./App";
import { boot } from "./boot";
import "./app/reactParity";

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
void boot();
