import { appendLog } from "./commands";
import { isUnsupportedError } from "./invoke";

export type LogLevel = "info" | "warn" | "error";

let appendLogUnsupported = false;

// The interface logger: one line to the developer console and, through "append_log", to the
// native log file, so the file holds one history of interface and native decisions.
export function rendererLog(level: LogLevel, message: string): void {
  const line = `[renderer] ${message}`;
  if (level === "error") console.error(line);
  else if (level === "warn") console.warn(line);
  else console.log(line);
  if (appendLogUnsupported) return;
  appendLog(level, line).catch((err: unknown) => {
    if (isUnsupportedError(err)) appendLogUnsupported = true;
  });
}

export function resetRendererLogLatch(): void {
  appendLogUnsupported = false;
}
