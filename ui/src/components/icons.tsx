// Every icon the interface draws: inline SVG from lucide, never a font glyph or an emoji, which a
// desktop without the right font shows as an empty box. Named imports keep the bundle to these.
import type { ButtonHTMLAttributes, ComponentType } from "react";
import type { LucideProps } from "lucide-react";
export {
  ArrowLeft as BackIcon,
  Check as CompleteIcon,
  File as FileIcon,
  FileText as PdfIcon,
  Image as ImageIcon,
  Link as LinkIcon,
  Maximize2 as ExpandIcon,
  Minimize2 as MinimiseIcon,
  Minus as MinusIcon,
  Pencil as EditIcon,
  Plus as PlusIcon,
  RefreshCw as RefreshIcon,
  Send as SendIcon,
  Square as StopIcon,
  Trash2 as DeleteIcon,
  TriangleAlert as WarningIcon,
  X as DismissIcon,
} from "lucide-react";

// A button that shows only an icon: its label is both its accessible name and its tooltip.
export function IconButton({ icon: Icon, label, size = 16, className, ...rest }: { icon: ComponentType<LucideProps>; label: string; size?: number } & ButtonHTMLAttributes<HTMLButtonElement>) {
  return (
    <button type="button" className={`icon-button ${className ?? ""}`} title={label} aria-label={label} {...rest}>
      <Icon size={size} aria-hidden="true" focusable="false" />
    </button>
  );
}
