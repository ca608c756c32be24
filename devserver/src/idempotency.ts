import type { Ctx } from './context.js';
import type { KeyedAnswer } from './state.js';

// An item the agent sends with its key is stored once: a batch or a report sent again after the
// service took it (its answer lost, the app killed before it noted the answer) is answered as the
// first time and stored no more. Keys are kept as long as the agent keeps unsent items.
export const KEYS_KEPT_MS = 7 * 86_400_000;

// One user's keys of one kind of item.
export const keyScope = (tenant: string, employeeId: number, kind: string) => `${tenant}|${employeeId}|${kind}`;

function keys(ctx: Ctx): Map<string, KeyedAnswer> {
  // a state saved by an earlier version has none
  ctx.state.itemKeys ??= new Map();
  return ctx.state.itemKeys;
}

// A key of the form the agent sends, or null (an item without one is stored each time).
export function itemKeyOf(raw: unknown): string | null {
  return typeof raw === 'string' && raw.length > 0 && raw.length <= 200 ? raw : null;
}

export function seen(ctx: Ctx, scope: string, key: string | null): KeyedAnswer | undefined {
  if (key === null) return undefined;
  const found = keys(ctx).get(`${scope}|${key}`);
  return found && Date.now() - found.at < KEYS_KEPT_MS ? found : undefined;
}

export function remember(ctx: Ctx, scope: string, key: string | null, answer: unknown = null) {
  if (key === null) return;
  const all = keys(ctx);
  const now = Date.now();
  // oldest first: forget what is past its time
  for (const [k, v] of all) {
    if (now - v.at < KEYS_KEPT_MS) break;
    all.delete(k);
  }
  all.set(`${scope}|${key}`, { at: now, answer });
}
