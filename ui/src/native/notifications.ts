// The shell's desktop notifications ("plugin:notifications|…"), and a warning mirrored in one
// while the window does not have focus: the window may sit behind others or on another
// workspace, and under Wayland the compositor decides whether it comes forward at all.
import { now } from "../lib/clock";
import { NATIVE_EVENTS, onNativeEvent } from "./events";
import { invokeNative } from "./invoke";
import { windowIsFocused } from "./plugins";

export interface NotificationAction {
  id: string;
  label: string;
}

export interface NotificationRequest {
  title: string;
  body: string;
  urgency: "low" | "normal" | "critical";
  actions: NotificationAction[];
  replaceId?: number; // the id to replace; none or 0: a new notification
}

// The notification's id; rejects with "unavailable" where the desktop has no notification service.
export const notificationShow = (req: NotificationRequest) => invokeNative<number>("plugin:notifications|show", { ...req });
export const notificationClose = (id: number) => invokeNative<null>("plugin:notifications|close", { id });

export interface NotificationActionEvent {
  id: number;
  action: string;
}

export interface NotificationClosedEvent {
  id: number;
  reason: number; // 1 expired, 2 dismissed by the user, 4 other
}

// A countdown's text changes every second; the desktop is told at most this often.
export const NOTICE_UPDATE_MS = 10_000;

export interface WarningNotice {
  // The warning's text now. Shown when the window does not have focus, then kept up to date.
  update(body: string): void;
  // The warning ended, for whatever reason: its notification goes at once.
  end(): void;
}

// One warning's critical notification. Without a notification service, or once the user has
// dismissed it, the warning goes on in the window alone.
export function warningNotice(opts: { title: string; actions: NotificationAction[]; onAction?: (action: string) => void }): WarningNotice {
  let id: number | null = null;
  let shownAt = 0;
  let body = "";
  let busy = false;
  let ended = false;
  let givenUp = false; // unavailable, or dismissed by the user

  const close = (n: number) => void notificationClose(n).catch(() => {});
  const unlisten = [
    onNativeEvent<NotificationActionEvent>(NATIVE_EVENTS.notificationAction, (e) => {
      if (id !== null && e?.id === id) opts.onAction?.(e.action);
    }),
    onNativeEvent<NotificationClosedEvent>(NATIVE_EVENTS.notificationClosed, (e) => {
      if (id !== null && e?.id === id) {
        id = null;
        givenUp = true;
      }
    }),
  ];

  const post = async () => {
    busy = true;
    try {
      // A failed focus query counts as not focused: better told twice than not at all.
      if (id === null && (await windowIsFocused().catch(() => false))) return;
      if (ended) return;
      const shown = await notificationShow({
        title: opts.title,
        body,
        urgency: "critical",
        actions: opts.actions,
        replaceId: id ?? 0,
      });
      if (ended) return close(shown);
      id = shown;
      shownAt = now();
    } catch {
      givenUp = true;
    } finally {
      busy = false;
    }
  };

  return {
    update(next) {
      body = next;
      if (ended || givenUp || busy) return;
      if (id !== null && now() - shownAt < NOTICE_UPDATE_MS) return;
      void post();
    },
    end() {
      if (ended) return;
      ended = true;
      unlisten.forEach((u) => u());
      if (id !== null) close(id);
      id = null;
    },
  };
}
