import { bridge } from "./bridge";

// Calls a native command or shell facility by name. Without a bridge it fails with a TypeError,
// the same way a missing call facility does inside the webview.
export function invokeNative<T = unknown>(name: string, args?: Record<string, unknown>): Promise<T> {
  const b = bridge();
  if (!b || typeof b.invoke !== "function") {
    return Promise.reject(new TypeError("native bridge unavailable"));
  }
  try {
    return b.invoke<T>(name, args);
  } catch (err) {
    return Promise.reject(err);
  }
}

export function errorText(err: unknown): string {
  if (err instanceof Error) return err.message;
  if (typeof err === "string") return err;
  try {
    return JSON.stringify(err) ?? String(err);
  } catch {
    return String(err);
  }
}

// The native side does not offer the command at all.
export function isUnsupportedError(err: unknown): boolean {
  if (err instanceof TypeError) return true;
  return /not found|unknown command|not allowed/i.test(errorText(err));
}

// The command's result, or null when the call fails for any reason.
export async function safeInvoke<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T | null> {
  try {
    return await invokeNative<T>(command, args);
  } catch {
    return null;
  }
}
