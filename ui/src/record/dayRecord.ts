// What this computer recorded today for the signed-in user, kept beside the outbox so the
// employee can see it: every item as it was queued (sent since or not) and each screenshot taken,
// with a small thumbnail. Only today's entries are kept; screenshots go at sign-out too.
import { now } from "../lib/clock";
import { localDate } from "../lib/serverTime";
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
  // a downscaled JPEG as a data URL, or null when the page could not draw one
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

// A small copy of a captured JPEG, drawn by the page; null where it cannot draw.
export async function thumbnailOf(base64Jpeg: string): Promise<string | null> {
  const image = new Image();
  try {
    image.src = `data:image/jpeg;base64,${base64Jpeg}`;
    await image.decode();
    const canvas = document.createElement("canvas");
    canvas.width = THUMB_WIDTH;
    canvas.height = Math.max(1, Math.round((image.naturalHeight / image.naturalWidth) * THUMB_WIDTH));
    const g = canvas.getContext("2d");
    if (!g) return null;
    g.drawImage(image, 0, 0, canvas.width, canvas.height);
    return canvas.toDataURL("image/jpeg", 0.7);
  } catch {
    return null;
  } finally {
    // The decoded screen (5 MiB for 1280 x 1024) goes now, not at the next full collection.
    image.removeAttribute("src");
  }
}
