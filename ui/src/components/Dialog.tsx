import { useRef, type ReactNode } from "react";
import { useModal } from "./modal";

// A modal dialog over the window: focus starts on its first field (or the element marked
// data-autofocus) and stays inside; Escape calls onEscape when given.
export function Dialog({
  title,
  onEscape,
  children,
  className,
}: {
  title: string;
  onEscape?: () => void;
  children: ReactNode;
  className?: string;
}) {
  const ref = useRef<HTMLDivElement>(null);
  useModal(ref, true, onEscape);
  return (
    <div className="overlay">
      <div ref={ref} role="dialog" aria-modal="true" aria-label={title} className={`dialog ${className ?? ""}`}>
        <h2>{title}</h2>
        {children}
      </div>
    </div>
  );
}
