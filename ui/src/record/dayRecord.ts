// What this computer recorded today for the signed-in user, kept beside the outbox so the
// employee can see it: every item as it was queued (sent since or not) and each screenshot taken,
// with a small thumbnail. Only today's entries are kept; screenshots go at sign-out too.
import { now } from "../lib/clock";
import { localDate } from "../lib/serverTime";
import { screenshotThumbnail } from "../native/commands";
import { onSessionBegin, onSessionEnd } from "../lib/session";
import { open, RECORD_STORE, type OutboxKind } from "../tracking/outbox";

export interface RecordEntry<T = unknown> {
  owner: string;
  kind: OutboxKind;
  key: string;
  day: string;
  at: string;
  item: T;
}

export interface ScreenshotRecord {
  capturedAt: string;
  // a downscaled JPEG as a data URL, or null when none could be made
  thumbnail: string | null;
}

const today = () => localDate(now());

export async function recordToday<T>(owner: string, kind: OutboxKind, key: string, at: string, item: T): Promise<void> {
  try {
    const d = await open();
    await d?.put(RECORD_STORE, { owner, kind, key, day: today(), at, item } satisfies RecordEntry<T>);
  } catch {
    // the record is for the employee's eyes; the queue is what must not fail
  }
}

// Today's entries of the owner; those of earlier days are deleted on the way.
export async function loadDayRecord(owner: string): Promise<RecordEntry[]> {
  try {
    const d = await open();
    if (!d) return [];
    const range = IDBKeyRange.bound([owner, "", ""], [owner, "\uffff", "\uffff"]);
    const all = (await d.getAll(RECORD_STORE, range)) as RecordEntry[];
    const day = today();
    const old = all.filter((e) => e.day !== day);
    if (old.length) {
      const tx = d.transaction(RECORD_STORE, "readwrite");
      await Promise.all([...old.map((e) => tx.store.delete([e.owner, e.kind, e.key])), tx.done]);
    }
    return all.filter((e) => e.day === day);
  } catch {
    return [];
  }
}

async function forgetScreenshots(owner: string): Promise<void> {
  try {
    const d = await open();
    if (!d) return;
    const range = IDBKeyRange.bound([owner, "screenshots", ""], [owner, "screenshots", "\uffff"]);
    await d.delete(RECORD_STORE, range);
  } catch {
    // nothing more to do
  }
}

// The pictures stay on this computer for the signed-in user only.
let signedIn: string | null = null;
onSessionBegin((owner) => {
  signedIn = owner ?? "";
});
onSessionEnd("screens", () => {
  if (signedIn !== null) void forgetScreenshots(signedIn);
  signedIn = null;
});

const THUMB_WIDTH = 160;

// A small copy of a captured JPEG as a data URL, made by the native side from a fraction of the
// JPEG (the page would decode the whole screen, 5 MiB for 1280 x 1024, and keep it); null where
// none can be made.
export async function thumbnailOf(base64Jpeg: string): Promise<string | null> {
  try {
    const url = await screenshotThumbnail(base64Jpeg, THUMB_WIDTH);
    return typeof url === "string" && url.startsWith("data:image/jpeg;base64,") ? url : null;
  } catch {
    return null;
  }
}
