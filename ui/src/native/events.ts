// Native and shell events. Without a bridge nothing is delivered and unlistening is a no-op.
import { bridge, type Unlisten } from "./bridge";

export const NATIVE_EVENTS = {
  suspending: "system://suspending",
  resumed: "system://resumed",
  locked: "system://locked",
  unlocked: "system://unlocked",
  serverClosed: "system://server-closed",
  sessionForeign: "system://session-foreign",
  nativeClockedOut: "system://native-clocked-out",
  presenceConfirmed: "system://presence-confirmed",
  closeRequested: "shell://close-requested",
  httpChunk: "shell://http-chunk",
  httpEnd: "shell://http-end",
  updateProgress: "shell://update-progress",
  notificationAction: "shell://notification-action",
  notificationClosed: "shell://notification-closed",
} as const;

export interface NativeClockedOut {
  clockedOutAt?: string;
  stoppedTaskId?: string | null;
}

export interface NativePresenceConfirmed {
  at?: number;
}

export function onNativeEvent<T = unknown>(event: string, handler: (payload: T) => void): Unlisten {
  const b = bridge();
  if (!b || typeof b.listen !== "function") return () => {};
  try {
    return b.listen<T>(event, handler);
  } catch {
    return () => {};
  }
}
