import type { ReactNode } from "react";
import { BackIcon, IconButton } from "./icons";

// The one layout of a screen: the page padding, an optional title row (back, title, actions) and
// the content. The shell's content area scrolls it.
export function Page({ title, sub, onBack, actions, className, children }: { title?: ReactNode; sub?: ReactNode; onBack?: () => void; actions?: ReactNode; className?: string; children: ReactNode }) {
  return (
    <div className={`page screen ${className ?? ""}`}>
      {(title || onBack || actions) && (
        <div className="page-head">
          {onBack && <IconButton icon={BackIcon} label="Back" size={18} onClick={onBack} />}
          <div className="page-title">
            {title && <h1>{title}</h1>}
            {sub && <p className="muted">{sub}</p>}
          </div>
          {actions && <div className="page-actions">{actions}</div>}
        </div>
      )}
      {children}
    </div>
  );
}
