import type { MouseEvent } from "react";
import { API_ORIGIN } from "../api/config";
import { openExternal } from "../native/openExternal";

const OPENABLE = /^(?:https?|mailto):/i;

// Links the service hands out open in the user's browser: the window only ever shows the interface.
export function openLinkInBrowser(event: MouseEvent<HTMLElement>): void {
  const anchor = (event.target as Element | null)?.closest?.("a[href]") as HTMLAnchorElement | null;
  if (!anchor) return;
  event.preventDefault();
  const href = anchor.getAttribute("href") ?? "";
  if (OPENABLE.test(href)) void openExternal(href);
}

// An attachment's path as the service gives it: a full web address, or a path on the service.
export function attachmentUrl(path: string): string | undefined {
  try {
    const url = new URL(path, API_ORIGIN + "/");
    return /^https?:$/.test(url.protocol) ? url.href : undefined;
  } catch {
    return undefined;
  }
}
