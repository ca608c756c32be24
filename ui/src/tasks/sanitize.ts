import DOMPurify from "dompurify";

// Formatting only: no scripts, styles, frames, forms, media or event attributes survive, and links
// only to web pages and mail addresses.
export function sanitizeDescription(html: unknown): string {
  if (typeof html !== "string" || !html.trim()) return "";
  return DOMPurify.sanitize(html, {
    USE_PROFILES: { html: true },
    FORBID_TAGS: ["style", "form", "input", "button", "textarea", "select", "iframe", "object", "embed", "video", "audio", "img", "svg", "math"],
    FORBID_ATTR: ["style", "srcset"],
    ALLOWED_URI_REGEXP: /^(?:https?|mailto):/i,
  });
}
