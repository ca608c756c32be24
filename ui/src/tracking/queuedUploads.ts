// Sends what the outbox holds for the signed-in user: one upload at a time per kind, oldest
// first, each batch removed once the service has accepted it. An item gets its key
// ("idempotencyKey") when it is queued and keeps it in every request that carries it, so a
// batch sent again after the service took it (a kill, a reload, a lost answer) is stored once. What is left from an earlier run
// goes out as soon as its own user signs in again; another user's items are never sent.
import { apiClient, isApiError } from "../api/client";
import { now } from "../lib/clock";
import { currentSession, onSessionBegin, sessionEnded, sessionOwner } from "../lib/session";
import { rendererLog } from "../native/log";
import { recordToday } from "../record/dayRecord";
import { queueItem, queuedItems, removeItems, trimItems, type OutboxEntry, type OutboxKind } from "./outbox";

// The service refuses reports older than this (the simulator answers 400 "TOO_OLD"); it takes the
// confirmation of any stored screenshot.
export const OLDEST_ACCEPTED_MS = 7 * 86_400_000;
const AGE_LIMITED = new Set<OutboxKind>(["samples", "segments", "violations"]);

const LABELS: Record<OutboxKind, string> = {
  samples: "activity samples",
  segments: "usage segments",
  periods: "inactivity periods",
  screenshots: "screenshot confirmations",
  violations: "violations",
};

export interface Sender {
  batch: number;
  post: (items: unknown[]) => Promise<unknown>;
  // an answer after which a batch is dropped instead of sent again
  refusedForGood?: (status: number) => boolean;
}

export interface Keyed {
  idempotencyKey?: string;
}

const newItemKey = () => globalThis.crypto?.randomUUID?.() ?? `${Date.now().toString(36)}-${Math.random().toString(36).slice(2)}-${Math.random().toString(36).slice(2)}`;

// The item with its key: one it already has (a period keeps the key it opened with) or a new one.
export function withItemKey<T>(item: T): T & Keyed {
  const keyed = item as T & Keyed;
  return typeof keyed?.idempotencyKey === "string" && keyed.idempotencyKey ? keyed : { ...item, idempotencyKey: newItemKey() };
}

// One item alone: its key travels as the request's "Idempotency-Key", not in the body.
function postOne(path: string, item: unknown) {
  const { idempotencyKey, ...body } = (item ?? {}) as Keyed & Record<string, unknown>;
  return apiClient.post(path, body, idempotencyKey ? { headers: { "Idempotency-Key": idempotencyKey } } : undefined);
}

// The kinds whose upload is a plain batch (periods have a flush of their own); batches stay
// within what the service takes in one request, each item with its key.
const senders = new Map<OutboxKind, Sender>([
  ["samples", { batch: 500, post: (samples) => apiClient.post("/desktop-tracking/me/activity-samples", { samples }) }],
  ["segments", { batch: 1000, post: (segments) => apiClient.post("/desktop-tracking/me/app-usage", { segments }) }],
  ["violations", { batch: 1, post: ([violation]) => postOne("/desktop-tracking/me/violations", violation) }],
]);

// A kind whose upload is another module's (screenshot confirmations).
export function registerSender(kind: OutboxKind, sender: Sender): void {
  senders.set(kind, sender);
}

// The queue's owner for items recorded now: "" when the session names no user.
export const queueOwner = () => sessionOwner() ?? "";

export interface QueueOptions {
  bound?: { max: number; keep: "newest" | "oldest" };
  // the user the item was recorded for, when it is queued later (a loop that stops at a sign-out)
  owner?: string;
}

export async function queueFor<T>(kind: OutboxKind, key: string, at: string, item: T, options: QueueOptions = {}): Promise<void> {
  const owner = options.owner ?? queueOwner();
  // a screenshot is recorded with its thumbnail when it is taken
  if (kind !== "screenshots") void recordToday(owner, kind, key, at, item);
  await queueItem(kind, { owner, key, at, item: kind === "screenshots" ? item : withItemKey(item) });
  if (options.bound) await trimItems(kind, owner, options.bound.max, options.bound.keep);
}

// Drops the owner's items the service would refuse for their age; returns the rest.
async function dropTooOld<T>(kind: OutboxKind, owner: string, entries: OutboxEntry<T>[]): Promise<OutboxEntry<T>[]> {
  const cutoff = now() - OLDEST_ACCEPTED_MS;
  const old = AGE_LIMITED.has(kind) ? entries.filter((e) => Date.parse(e.at) < cutoff) : [];
  if (old.length === 0) return entries;
  await removeItems(
    kind,
    owner,
    old.map((e) => e.key),
  );
  rendererLog("info", `[Outbox] dropped ${old.length} ${LABELS[kind]} older than 7 days`);
  return entries.filter((e) => !old.includes(e));
}

// A refusal that no retry changes: the items are dropped instead of blocking the queue.
const plainRefusal = (status: number) => status === 400 || status === 413 || status === 422;
const refusedForGood = (err: unknown, sender?: Sender) => {
  const status = isApiError(err) ? err.response?.status : undefined;
  return status !== undefined && (sender?.refusedForGood ?? plainRefusal)(status);
};

// Items being sent on their own right now (`sendNow`): a queued upload leaves them out.
const sending = new Set<string>();

async function sendOnce(kind: OutboxKind, sender: Sender): Promise<void> {
  const session = currentSession();
  const owner = queueOwner();
  const queued = await queuedItems(kind, owner);
  const entries = await dropTooOld(
    kind,
    owner,
    queued.filter((e) => !sending.has(`${kind}\u0001${owner}\u0001${e.key}`)),
  );
  for (let i = 0; i < entries.length && !sessionEnded(session); i += sender.batch) {
    const batch = entries.slice(i, i + sender.batch);
    try {
      await sender.post(batch.map((e) => e.item));
    } catch (err) {
      if (!refusedForGood(err, sender)) return;
      rendererLog("warn", `[Outbox] the service refused ${batch.length} ${LABELS[kind]}; dropped`);
    }
    await removeItems(
      kind,
      owner,
      batch.map((e) => e.key),
    );
  }
}

const chains = new Map<OutboxKind, Promise<void>>();

// Queued behind the kind's upload under way, so no item is in two requests at once.
export function sendQueued(kind: OutboxKind): Promise<void> {
  const sender = senders.get(kind);
  if (!sender) return Promise.resolve();
  const run = () => sendOnce(kind, sender).catch(() => {});
  const next = (chains.get(kind) ?? Promise.resolve()).then(run);
  chains.set(kind, next);
  return next;
}

// Queues one item and sends it at once, without waiting for the store; when that fails it stays
// queued for the next upload.
export function sendNow<T>(kind: OutboxKind, key: string, at: string, unkeyed: T): Promise<void> {
  const item = withItemKey(unkeyed);
  const sender = senders.get(kind);
  const owner = queueOwner();
  const id = `${kind}\u0001${owner}\u0001${key}`;
  void recordToday(owner, kind, key, at, item);
  const stored = queueItem(kind, { owner, key, at, item });
  if (!sender) return stored;
  sending.add(id);
  return sender
    .post([item])
    .then(
      () => true,
      (err: unknown) => refusedForGood(err, sender),
    )
    .then(async (done) => {
      await stored;
      if (done) await removeItems(kind, owner, [key]);
    })
    .finally(() => sending.delete(id));
}

// What an earlier run left goes out when its own user is back.
onSessionBegin(() => {
  for (const kind of senders.keys()) void sendQueued(kind);
});

export function resetQueuedUploads(): void {
  chains.clear();
  sending.clear();
}
