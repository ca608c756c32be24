// React focuses an element rendered with autoFocus when it mounts; Preact only writes the
// attribute, which a page honours for one element per document. Given as the ref of an element
// with autoFocus, this focuses it as React does: once, when it mounts, if autoFocus was set then
// (a stable ref is not called again on later renders).
export function focusIfAutoFocus(el: HTMLElement | null): void {
  if (el?.autofocus) el.focus();
}
