import { useEffect, useRef, type ReactNode } from "react";

// A modal dialog over the window. Escape calls onEscape when given; focus moves into the dialog
// (to the element marked data-autofocus, else the first button).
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
  const escape = useRef(onEscape);
  escape.current = onEscape;
  useEffect(() => {
    const el = ref.current;
    const target = el?.querySelector<HTMLElement>("[data-autofocus]") ?? el?.querySelector<HTMLElement>("button");
    target?.focus();
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape" && escape.current) {
        e.stopPropagation();
        escape.current();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);
  return (
    <div className="overlay">
      <div ref={ref} role="dialog" aria-modal="true" aria-label={title} className={`dialog ${className ?? ""}`}>
        <h2>{title}</h2>
        {children}
      </div>
    </div>
  );
}
