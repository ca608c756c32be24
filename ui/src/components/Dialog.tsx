import { useRef, type ReactNode } from "react";
import { useModal } from "./modal";

// A modal dialog over the window: focus starts on its first field (or the element marked
// data-autofocus) and stays inside; Escape calls onEscape when given. One that must be answered
// is an alert dialog: a screen reader reads its title and the text `describedBy` names at once.
export function Dialog({ title, onEscape, children, className, alert, describedBy }: { title: string; onEscape?: () => void; children: ReactNode; className?: string; alert?: boolean; describedBy?: string }) {
  const ref = useRef<HTMLDivElement>(null);
  useModal(ref, true, onEscape);
  return (
    <div className="overlay">
      <div ref={ref} role={alert ? "alertdialog" : "dialog"} aria-modal="true" aria-label={title} aria-describedby={describedBy} className={`dialog ${className ?? ""}`}>
        {alert ? (
          // Focus starts here, not on an answer: the title and text are read first, and a key
          // typed elsewhere as the window comes forward answers nothing.
          <h2 tabIndex={-1} data-autofocus>
            {title}
          </h2>
        ) : (
          <h2>{title}</h2>
        )}
        {children}
      </div>
    </div>
  );
}
