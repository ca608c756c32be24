// Activity samples with the frozen-screen detector, the periodic-input detector and application
// usage segments: the sampling loops that run while clocked in.
import { now } from "../lib/clock";
import { asRecord, asText } from "../lib/json";
import { safeInvoke } from "../native/invoke";
import { useIdleIntegrityStore } from "../stores/useIdleIntegrityStore";
import { trackFinalUpload } from "./finalUploads";
import { queueFor, sendQueued, queueOwner } from "./queuedUploads";

const SAMPLE_MS = 60 * 1000;
const SAMPLE_UPLOAD_MS = 5 * 60 * 1000;
const SAMPLES_KEPT = 500;
const ACTIVE_BELOW_S = 60;
const SCREEN_CHANGED_BITS = 6;
const FROZEN_STREAK = 5;
const RHYTHM_POLL_MS = 5000;
const QUIET_S = 25;
const INPUT_S = 8;
const INTERVAL_MIN_S = 20;
const INTERVAL_MAX_S = 600;
const INTERVALS_KEPT = 8;
const INTERVALS_NEEDED = 5;
const RHYTHM_TOLERANCE_S = 6;
const USAGE_POLL_MS = 5000;
const USAGE_UPLOAD_MS = 30 * 60 * 1000;
const SEGMENTS_KEPT = 5000;

const BROWSER_WORDS = ["chrome", "edge", "msedge", "firefox", "brave", "opera", "vivaldi", "chromium", "arc", "safari", "browser"];

// Differing bits of two 64-bit fingerprints written as 16 hexadecimal digits.
export function hammingHex(a: string | null | undefined, b: string | null | undefined): number | null {
  const hex = /^[0-9a-fA-F]{16}$/;
  if (typeof a !== "string" || typeof b !== "string" || !hex.test(a) || !hex.test(b)) return null;
  let x = BigInt(`0x${a}`) ^ BigInt(`0x${b}`);
  let bits = 0;
  while (x) {
    bits += Number(x & 1n);
    x >>= 1n;
  }
  return bits;
}

export function isBrowserApp(name: string): boolean {
  const lower = name.toLowerCase();
  return BROWSER_WORDS.some((w) => lower.includes(w));
}

// Items waiting for upload, in the outbox: an item counts as queued once it is stored there, and
// leaves it only when the service has accepted it. The last send at a loop's stop is awaited by
// the close of the window; what it cannot send stays for the next upload or the next run.
// The items belong to the user the loop started for, also the last one queued as the loop stops
// at the end of that user's session.
function durableList<T>(kind: "samples" | "segments", identify: (item: T) => string, bound: { max: number; keep: "newest" | "oldest" }) {
  const owner = queueOwner();
  return {
    add: (item: T) => void queueFor(kind, identify(item), identify(item), item, { bound, owner }),
    upload: () => sendQueued(kind),
    sendRest: () => trackFinalUpload(sendQueued(kind)),
  };
}

const idleOf = (raw: unknown) => {
  const n = Number(raw);
  return Number.isFinite(n) && n > 0 ? n : 0;
};

const readIdle = async () => idleOf(await safeInvoke("get_idle_time"));
const readWindow = async () => asRecord(await safeInvoke("get_active_window_info"));

export interface ActivitySample {
  sampledAt: string;
  intervalSeconds: number;
  idleSeconds: number;
  appearedActive: boolean;
  screenChanged: boolean;
  windowChanged: boolean;
  activeApp: string | null;
}

const integrity = () => useIdleIntegrityStore.getState();
const snoozed = () => now() < integrity().snoozeUntilMs;

export function startActivitySampling(): () => void {
  let stopped = false;
  let prevPrint: string | null = null;
  let prevKey: string | null = null;
  let first = true;
  let streak = 0;
  let frozenSince: number | null = null;
  // a sample is known by its time
  const pendingSamples = durableList<ActivitySample>("samples", (s) => s.sampledAt, { max: SAMPLES_KEPT, keep: "newest" });

  const sample = async () => {
    const idle = await readIdle();
    if (stopped) return;
    const win = await readWindow();
    if (stopped) return;
    const printRaw = await safeInvoke("screen_fingerprint");
    if (stopped) return;
    const print = typeof printRaw === "string" ? printRaw : null;
    const key = win ? `${asText(win.app_name) ?? ""}|${asText(win.title) ?? ""}` : null;
    const windowChanged = first || key === null || prevKey === null || key !== prevKey;
    const distance = hammingHex(prevPrint, print);
    const screenChanged = distance === null || distance >= SCREEN_CHANGED_BITS;
    const appearedActive = idle < ACTIVE_BELOW_S;
    pendingSamples.add({
      sampledAt: new Date(now()).toISOString(),
      intervalSeconds: 60,
      idleSeconds: idle,
      appearedActive,
      screenChanged,
      windowChanged,
      activeApp: win ? asText(win.app_name) : null,
    });
    // Input is reported, yet nothing on the screen moves.
    const frozen = appearedActive && print !== null && !screenChanged && !windowChanged;
    if (snoozed()) {
      streak = 0;
      frozenSince = null;
    } else if (frozen) {
      frozenSince ??= now();
      streak += 1;
      if (streak >= FROZEN_STREAK) {
        integrity().setSuspected("frozen-screen", frozenSince);
        console.warn("[idle-integrity] FROZEN-SCREEN suspected — streak", streak);
      }
    } else {
      streak = 0;
      frozenSince = null;
      if (integrity().reason === "frozen-screen") integrity().clearSuspected();
    }
    if (print !== null) prevPrint = print;
    if (key !== null) prevKey = key;
    first = false;
  };

  void sample();
  const sampler = setInterval(() => void sample(), SAMPLE_MS);
  const uploader = setInterval(() => void pendingSamples.upload(), SAMPLE_UPLOAD_MS);
  return () => {
    stopped = true;
    clearInterval(sampler);
    clearInterval(uploader);
    streak = 0;
    if (integrity().reason === "frozen-screen") integrity().clearSuspected();
    pendingSamples.sendRest();
  };
}

// Input that comes back after every quiet spell at a machine-like rhythm.
export function startPeriodicInputDetector(): () => void {
  let stopped = false;
  let previous = 0;
  let lastEdge: number | null = null;
  let firstEdge: number | null = null;
  let intervals: number[] = [];

  const poll = async () => {
    const current = await readIdle();
    if (stopped) return;
    const before = previous;
    previous = current;
    if (snoozed()) {
      intervals = [];
      firstEdge = null;
      lastEdge = null;
      return;
    }
    if (!(before >= QUIET_S && current <= INPUT_S)) return;
    const t = now();
    if (lastEdge !== null) {
      const interval = (t - lastEdge) / 1000;
      if (interval >= INTERVAL_MIN_S && interval < INTERVAL_MAX_S) {
        firstEdge ??= lastEdge;
        intervals = [...intervals, interval].slice(-INTERVALS_KEPT);
      } else {
        intervals = [];
        firstEdge = null;
        if (integrity().reason === "periodic-input") integrity().clearSuspected();
        lastEdge = t;
        return;
      }
    }
    lastEdge = t;
    if (intervals.length >= INTERVALS_NEEDED && firstEdge !== null) {
      const sorted = [...intervals].sort((a, b) => a - b);
      const median = sorted[Math.floor(sorted.length / 2)];
      const deviation = Math.max(...intervals.map((i) => Math.abs(i - median)));
      if (deviation <= RHYTHM_TOLERANCE_S) {
        integrity().setSuspected("periodic-input", firstEdge);
        console.warn("[idle-integrity] PERIODIC-INPUT suspected", median);
      }
    }
  };

  void poll();
  const timer = setInterval(() => void poll(), RHYTHM_POLL_MS);
  return () => {
    stopped = true;
    clearInterval(timer);
    if (integrity().reason === "periodic-input") integrity().clearSuspected();
  };
}

export interface UsageSegment {
  appName: string;
  windowTitle: string;
  isBrowser: boolean;
  startedAt: string;
  endedAt: string;
  durationSeconds: number;
}

export function startAppUsage(): () => void {
  let stopped = false;
  let current: { name: string; title: string; browser: boolean; key: string; start: number } | null = null;
  // a segment is known by its start
  const pendingSegments = durableList<UsageSegment>("segments", (s) => s.startedAt, { max: SEGMENTS_KEPT, keep: "oldest" });

  const close = (t: number) => {
    if (!current) return;
    const duration = Math.round((t - current.start) / 1000);
    if (duration < 1) return;
    pendingSegments.add({
      appName: current.name,
      windowTitle: current.title,
      isBrowser: current.browser,
      startedAt: new Date(current.start).toISOString(),
      endedAt: new Date(t).toISOString(),
      durationSeconds: duration,
    });
  };

  const poll = async () => {
    const win = await readWindow();
    if (stopped || !win) return;
    const name = asText(win.app_name) || "Unknown";
    const title = asText(win.title) ?? "";
    const key = `${name}\u0001${title}`;
    if (current?.key === key) return;
    const t = now();
    close(t);
    current = { name, title, browser: isBrowserApp(name), key, start: t };
  };

  // A long segment is split at each upload.
  const upload = async () => {
    const t = now();
    close(t);
    if (current) current.start = t;
    await pendingSegments.upload();
  };

  void poll();
  const poller = setInterval(() => void poll(), USAGE_POLL_MS);
  const uploader = setInterval(() => void upload(), USAGE_UPLOAD_MS);
  return () => {
    stopped = true;
    clearInterval(poller);
    clearInterval(uploader);
    close(now());
    current = null;
    pendingSegments.sendRest();
  };
}
