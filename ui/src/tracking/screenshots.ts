// Screenshots while clocked in: captured natively, uploaded to object storage through a presigned
// address and confirmed to the service in batches; posted to the service directly when object
// storage is not available.
import { apiClient } from "../api/client";
import { now, withDeadline } from "../lib/clock";
import { asRecord, asText, dataOf } from "../lib/json";
import { onSessionBegin, sessionOwner } from "../lib/session";
import { persistent } from "../lib/storage";
import { hasScreenRecordingPermission as permissionCommand } from "../native/commands";
import { safeInvoke } from "../native/invoke";
import { httpFetch } from "../native/plugins";
import { recordToday, thumbnailOf } from "../record/dayRecord";
import { trackFinalUpload } from "./finalUploads";
import { queueItem, queuedItems } from "./outbox";
import { rendererLog } from "../native/log";
import { queueFor, queueOwner, registerSender, sendQueued } from "./queuedUploads";

// where earlier versions kept the confirmations still to send
const PENDING_KEY = "pending_screenshot_confirms";
const PENDING_KEPT = 200;
const CONFIRM_BATCH = 100;
const FIRST_CAPTURE_MS = 3000;
const FIRST_FLUSH_MS = 8000;
const FLUSH_MS = 30 * 60 * 1000;
const SHORTEST_PERIOD_S = 10;
// setInterval runs at once for delays past this
const LONGEST_TIMER_MS = 2 ** 31 - 1;
const PRESIGN_LIMIT_MS = 8000;
const CONFIRM_LIMIT_MS = 15000;
const PUT_LIMIT_MS = 30000;

export interface ScreenshotMeta {
  capturedAt: string;
  activeApp: string | null;
  activeWindowTitle: string | null;
}

export interface PendingConfirm extends ScreenshotMeta {
  key: string;
}

export interface PresignedUpload {
  mode?: unknown;
  uploadUrl?: unknown;
  key?: unknown;
}

export function capturePeriodMs(intervalSeconds: number): number {
  const seconds = Number.isNaN(intervalSeconds) ? SHORTEST_PERIOD_S : Math.max(SHORTEST_PERIOD_S, intervalSeconds);
  return Math.min(seconds * 1000, LONGEST_TIMER_MS);
}

// The signed-in user's uploads awaiting confirmation, oldest first.
export async function loadPendingScreenshots(): Promise<PendingConfirm[]> {
  return (await queuedItems<PendingConfirm>("screenshots", queueOwner())).map((e) => e.item);
}

// The list earlier versions kept in the key-value storage joins the outbox, each entry under the
// user who took it. Entries of the oldest format name nobody: they are dropped, once, rather than
// confirmed under whoever signs in first.
function adoptStoredList(owner: string | null): void {
  let list: unknown;
  try {
    list = JSON.parse(persistent.get(PENDING_KEY) ?? "");
  } catch {
    list = null;
  }
  if (!Array.isArray(list)) return persistent.remove(PENDING_KEY);
  const others: unknown[] = [];
  let nobodys = 0;
  for (const raw of list) {
    const p = asRecord(raw);
    const key = asText(p?.key);
    const capturedAt = asText(p?.capturedAt);
    const taker = asText(p?.owner);
    if (!key || !capturedAt) continue;
    if (taker === null) nobodys += 1;
    else if (taker !== owner) others.push(raw);
    else void queueItem("screenshots", { owner: owner ?? "", key, at: capturedAt, item: pendingOf(p!, key, capturedAt) });
  }
  if (nobodys) rendererLog("info", `[Outbox] dropped ${nobodys} screenshot confirmations of an earlier version that name no user`);
  if (others.length) persistent.set(PENDING_KEY, JSON.stringify(others));
  else persistent.remove(PENDING_KEY);
}
onSessionBegin(adoptStoredList);

const pendingOf = (p: Record<string, unknown>, key: string, capturedAt: string): PendingConfirm => ({
  key,
  capturedAt,
  activeApp: asText(p.activeApp),
  activeWindowTitle: asText(p.activeWindowTitle),
});

const clientRefusal = (status: number) => status >= 400 && status <= 499 && status !== 408 && status !== 429;

registerSender("screenshots", {
  batch: CONFIRM_BATCH,
  post: (list) => confirmScreenshots(list as PendingConfirm[]),
  // the service refuses these keys for good
  refusedForGood: clientRefusal,
});

export function base64ToBytes(text: string): Uint8Array {
  return Uint8Array.from(atob(text), (c) => c.charCodeAt(0));
}

function bytesToBase64(bytes: Uint8Array): string {
  let bin = "";
  for (let i = 0; i < bytes.length; i += 0x8000) bin += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(bin);
}

export async function hasScreenRecordingPermission(prompt: boolean): Promise<boolean> {
  try {
    return (await permissionCommand(prompt)) !== false;
  } catch {
    return true;
  }
}

export async function presignScreenshots(count = 1): Promise<PresignedUpload[]> {
  const res = await apiClient.post("/desktop-tracking/me/screenshots/presign", { count }, { timeoutMs: PRESIGN_LIMIT_MS });
  const uploads = asRecord(dataOf(res.data))?.uploads;
  return Array.isArray(uploads) ? (uploads as PresignedUpload[]) : [];
}

export async function confirmScreenshots(list: PendingConfirm[]): Promise<void> {
  if (list.length === 0) return;
  const screenshots = list.map(({ key, capturedAt, activeApp, activeWindowTitle }) => ({ key, capturedAt, activeApp, activeWindowTitle }));
  await apiClient.post("/desktop-tracking/me/screenshots/confirm", { screenshots }, { timeoutMs: CONFIRM_LIMIT_MS });
}

// The status of a PUT straight to object storage (no service headers), or 0 on any failure.
export async function putBinaryToS3(url: string, bytes: Uint8Array, contentType = "image/jpeg"): Promise<number> {
  try {
    const res = await withDeadline(
      httpFetch({
        method: "PUT",
        url,
        headers: { "Content-Type": contentType },
        bodyBase64: bytesToBase64(bytes),
        timeoutMs: PUT_LIMIT_MS,
      }),
      PUT_LIMIT_MS,
      `Request timed out after ${PUT_LIMIT_MS}ms`,
    );
    return Number(res?.status) || 0;
  } catch {
    return 0;
  }
}

// `stopped` tells a loop that stopped meanwhile: it uploads nothing more (an upload already made
// is still kept for its confirmation).
export async function uploadScreenshotViaPresign(base64Image: string, meta: ScreenshotMeta, stopped: () => boolean = () => false): Promise<boolean> {
  const takenBy = sessionOwner();
  try {
    const upload = (await presignScreenshots(1))[0];
    const url = asText(upload?.uploadUrl);
    // without a key the stored object could never be confirmed
    const key = asText(upload?.key);
    if (!upload || upload.mode !== "s3" || !url || !key || stopped()) return false;
    const status = await putBinaryToS3(url, base64ToBytes(base64Image));
    if (status < 200 || status > 299) return false;
    // the user who took it, whoever is signed in once the upload is done
    const owner = takenBy ?? "";
    await queueFor("screenshots", key, meta.capturedAt, { key, ...meta }, { bound: { max: PENDING_KEPT, keep: "newest" }, owner });
    void recordScreenshot(base64Image, meta.capturedAt, takenBy);
    return true;
  } catch {
    return false;
  }
}

// The employee's own copy of what was taken, small, for today's record.
async function recordScreenshot(base64Image: string, capturedAt: string, owner: string | null): Promise<void> {
  const thumbnail = await thumbnailOf(base64Image);
  await recordToday(owner ?? "", "screenshots", capturedAt, capturedAt, { capturedAt, thumbnail });
}

// In slices of 100, oldest first; a slice the service refuses for good is dropped, any other
// failure stops the flush until the next one.
export function flushPendingScreenshots(): Promise<void> {
  return sendQueued("screenshots");
}

export function startScreenshotLoop(intervalSeconds: number): () => void {
  let stopped = false;

  const capture = async () => {
    if (stopped || !(await hasScreenRecordingPermission(false)) || stopped) return;
    const image = await safeInvoke<string>("capture_screenshot");
    if (stopped || typeof image !== "string" || image === "") return;
    const win = asRecord(await safeInvoke("get_active_window_info"));
    if (stopped) return;
    const meta: ScreenshotMeta = {
      capturedAt: new Date(now()).toISOString(),
      activeApp: asText(win?.app_name),
      activeWindowTitle: asText(win?.title),
    };
    if ((await uploadScreenshotViaPresign(image, meta, () => stopped)) || stopped) return;
    const owner = sessionOwner();
    await apiClient.post("/desktop-tracking/me/screenshots", { ...meta, imageBase64: image }).then(
      () => recordScreenshot(image, meta.capturedAt, owner),
      () => {},
    );
  };

  const first = setTimeout(() => void capture(), FIRST_CAPTURE_MS);
  const periodic = setInterval(() => void capture(), capturePeriodMs(intervalSeconds));
  const firstFlush = setTimeout(() => void flushPendingScreenshots(), FIRST_FLUSH_MS);
  const flushes = setInterval(() => void flushPendingScreenshots(), FLUSH_MS);
  return () => {
    stopped = true;
    clearTimeout(first);
    clearInterval(periodic);
    clearTimeout(firstFlush);
    clearInterval(flushes);
    trackFinalUpload(flushPendingScreenshots());
  };
}
