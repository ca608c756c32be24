import { openExternalUrl } from "./commands";
import { openUrl } from "./plugins";

// Opens a page in the system browser: the shell's opener first, the native command second.
export async function openExternal(url: string): Promise<boolean> {
  try {
    await openUrl(url);
    return true;
  } catch (err) {
    console.warn("[openExternal] opener plugin failed, falling back:", err);
  }
  try {
    await openExternalUrl(url);
    return true;
  } catch (err) {
    console.error("[openExternal] fallback open_external_url failed:", err);
    return false;
  }
}
