// Keyboard rules of whatever covers the window (dialogs, sheets, gates): focus starts on the
// first field, stays inside the topmost one, and Escape belongs to it alone.
import { useEffect, useRef, type RefObject } from "react";

const FOCUSABLE = 'a[href], button:not(:disabled), input:not(:disabled):not([type="hidden"]), select:not(:disabled), textarea:not(:disabled), [tabindex]:not([tabindex="-1"])';
const FIELD = 'input:not(:disabled):not([type="hidden"]):not([type="checkbox"]):not([type="radio"]), select:not(:disabled), textarea:not(:disabled)';

export function focusablesIn(root: HTMLElement): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(FOCUSABLE)];
}

// The element marked data-autofocus, else the first field (a form's title, not its Cancel),
// else the first control.
export function initialFocusTarget(root: HTMLElement): HTMLElement | null {
  return root.querySelector<HTMLElement>("[data-autofocus]") ?? root.querySelector<HTMLElement>(FIELD) ?? focusablesIn(root)[0] ?? null;
}

// Tab from the last control goes to the first, Shift+Tab from the first to the last.
export function wrapTab(root: HTMLElement, e: KeyboardEvent): void {
  const items = focusablesIn(root);
  if (items.length === 0) {
    e.preventDefault();
    return;
  }
  const first = items[0];
  const last = items[items.length - 1];
  const active = document.activeElement;
  if (e.shiftKey && (active === first || !root.contains(active))) {
    e.preventDefault();
    last.focus();
  } else if (!e.shiftKey && (active === last || !root.contains(active))) {
    e.preventDefault();
    first.focus();
  }
}

const open: HTMLElement[] = [];
const isTop = (el: HTMLElement) => open[open.length - 1] === el;

export function useModal(ref: RefObject<HTMLElement | null>, active: boolean, onEscape?: () => void): void {
  const escape = useRef(onEscape);
  escape.current = onEscape;
  useEffect(() => {
    const root = ref.current;
    if (!active || !root) return;
    open.push(root);
    const refocus = () => {
      if (isTop(root) && !root.contains(document.activeElement)) initialFocusTarget(root)?.focus();
    };
    if (!root.contains(document.activeElement)) initialFocusTarget(root)?.focus();
    const onKey = (e: KeyboardEvent) => {
      if (!isTop(root)) return;
      if (e.key === "Escape" && escape.current) {
        e.preventDefault();
        escape.current();
      } else if (e.key === "Tab") {
        wrapTab(root, e);
      }
    };
    // Content that replaces the focused control (a sheet that finishes loading) would drop
    // focus to the page behind.
    const observer = new MutationObserver(refocus);
    observer.observe(root, { childList: true, subtree: true });
    document.addEventListener("focusin", refocus);
    window.addEventListener("keydown", onKey);
    return () => {
      open.splice(open.indexOf(root), 1);
      observer.disconnect();
      document.removeEventListener("focusin", refocus);
      window.removeEventListener("keydown", onKey);
      const below = open[open.length - 1];
      if (below && !below.contains(document.activeElement)) initialFocusTarget(below)?.focus();
    };
  }, [ref, active]);
}
