// Everything the interface sends later, kept in IndexedDB so that a crash, a killed process or a
// reloaded page loses none of it. Each item is stored under its owner and its own key (a time or
// a screenshot key), so queuing it again replaces it and a retry after a restart cannot send it
// twice; it leaves the store only once the service has accepted it.
import { openDB, type IDBPDatabase } from "idb";
import { rendererLog } from "../native/log";

export const OUTBOX_KINDS = ["samples", "segments", "periods", "screenshots", "violations"] as const;
export type OutboxKind = (typeof OUTBOX_KINDS)[number];

export interface OutboxEntry<T = unknown> {
  owner: string;
  key: string;
  // when the item happened, for the age limit and the oldest waiting item
  at: string;
  item: T;
}

const DB_NAME = "pelmo-outbox";
const DB_VERSION = 2;
// Beside the queues: what this computer recorded today, for the employee to see.
export const RECORD_STORE = "record";

let db: Promise<IDBPDatabase | null> | null = null;
// Used only when the webview offers no IndexedDB: the queue then lasts as long as the page.
const memory = new Map<string, OutboxEntry>();
const memoryId = (kind: OutboxKind, owner: string, key: string) => `${kind}\u0001${owner}\u0001${key}`;

export function open(): Promise<IDBPDatabase | null> {
  db ??= openDB(DB_NAME, DB_VERSION, {
    upgrade(d) {
      for (const kind of OUTBOX_KINDS) {
        if (!d.objectStoreNames.contains(kind)) d.createObjectStore(kind, { keyPath: ["owner", "key"] });
      }
      if (!d.objectStoreNames.contains(RECORD_STORE)) d.createObjectStore(RECORD_STORE, { keyPath: ["owner", "kind", "key"] });
    },
  }).catch((err: unknown) => {
    rendererLog("warn", `[Outbox] no durable store, queuing in memory: ${String(err instanceof Error ? err.message : err)}`);
    return null;
  });
  return db;
}

const ownerRange = (owner: string) => IDBKeyRange.bound([owner, ""], [owner, "\uffff"]);

// Writes still under way: a send waits for them, so an item queued just before is in it.
const writes = new Set<Promise<void>>();

export function queueItem<T>(kind: OutboxKind, entry: OutboxEntry<T>): Promise<void> {
  const write = (async () => {
    const d = await open();
    if (d) await d.put(kind, entry);
    else memory.set(memoryId(kind, entry.owner, entry.key), entry);
  })().catch((err: unknown) => {
    rendererLog("warn", `[Outbox] could not queue ${kind}: ${String(err instanceof Error ? err.message : err)}`);
  });
  writes.add(write);
  void write.then(() => writes.delete(write));
  return write;
}

export async function writesSettled(): Promise<void> {
  await Promise.all([...writes]);
}

// The owner's items of one kind, oldest first.
export async function queuedItems<T>(kind: OutboxKind, owner: string): Promise<OutboxEntry<T>[]> {
  await writesSettled();
  try {
    const d = await open();
    const all = d ? ((await d.getAll(kind, ownerRange(owner))) as OutboxEntry<T>[]) : [...memory.entries()].filter(([id, e]) => id.startsWith(`${kind}\u0001`) && e.owner === owner).map(([, e]) => e as OutboxEntry<T>);
    return all.sort(oldestFirst);
  } catch {
    return [];
  }
}

// By the time of the item, then its key (a screenshot's key says nothing of its time).
const oldestFirst = (a: OutboxEntry, b: OutboxEntry) => (a.at < b.at ? -1 : a.at > b.at ? 1 : a.key < b.key ? -1 : a.key > b.key ? 1 : 0);

export async function removeItems(kind: OutboxKind, owner: string, keys: string[]): Promise<void> {
  if (keys.length === 0) return;
  try {
    const d = await open();
    if (!d) {
      for (const key of keys) memory.delete(memoryId(kind, owner, key));
      return;
    }
    const tx = d.transaction(kind, "readwrite");
    await Promise.all([...keys.map((key) => tx.store.delete([owner, key])), tx.done]);
  } catch (err) {
    rendererLog("warn", `[Outbox] could not remove sent ${kind}: ${String(err instanceof Error ? err.message : err)}`);
  }
}

// Keeps at most `max` of the owner's items of a kind, the newest or the oldest.
export async function trimItems(kind: OutboxKind, owner: string, max: number, keep: "newest" | "oldest"): Promise<void> {
  const all = await queuedItems(kind, owner);
  if (all.length <= max) return;
  const extra = all.length - max;
  const drop = keep === "newest" ? all.slice(0, extra) : all.slice(max);
  await removeItems(
    kind,
    owner,
    drop.map((e) => e.key),
  );
}

export interface OutboxSummary {
  count: number;
  oldest: string | null;
}

// What is still waiting for the owner, over every kind.
export async function outboxSummary(owner: string): Promise<OutboxSummary> {
  let count = 0;
  let oldest: string | null = null;
  for (const kind of OUTBOX_KINDS) {
    for (const e of await queuedItems(kind, owner)) {
      count += 1;
      if (oldest === null || e.at < oldest) oldest = e.at;
    }
  }
  return { count, oldest };
}

export function resetOutbox(): void {
  void db?.then((d) => d?.close());
  db = null;
  memory.clear();
  writes.clear();
}
