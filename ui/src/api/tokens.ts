// The two session tokens. Their values live in the desktop's secret store, read once at start
// into memory so reads stay synchronous; without a secret store they live in memory for the run.
import { secretsDelete, secretsGet, secretsSet } from "../native/plugins";
import { rendererLog } from "../native/log";

export const ACCESS_TOKEN = "access_token";
export const REFRESH_TOKEN = "refresh_token";
type TokenKey = typeof ACCESS_TOKEN | typeof REFRESH_TOKEN;

const memory = new Map<TokenKey, string>();
const accessTokenListeners = new Set<() => void>();
let secretStoreAvailable = true;
let warned = false;
// Secret-store writes run one after another so the store ends in the order they were made.
let writes: Promise<void> = Promise.resolve();
// The read at start, under way or done: nothing may judge "no stored session" before it is done.
let reading: Promise<void> = Promise.resolve();

function secretStoreUnavailable(): void {
  secretStoreAvailable = false;
  if (warned) return;
  warned = true;
  rendererLog("warn", "[auth] no secret store available — the session is kept in memory for this run only");
}

export function loadTokens(): Promise<void> {
  reading = (async () => {
    for (const key of [ACCESS_TOKEN, REFRESH_TOKEN] as const) {
      if (!secretStoreAvailable) return;
      try {
        const value = await secretsGet(key);
        if (typeof value === "string" && value !== "" && !memory.has(key)) memory.set(key, value);
      } catch {
        secretStoreUnavailable();
      }
    }
  })();
  return reading;
}

// Settles once the tokens stored by an earlier run have been read.
export function tokensRead(): Promise<void> {
  return reading;
}

function persist(op: () => Promise<unknown>): void {
  if (!secretStoreAvailable) return;
  writes = writes.then(() =>
    op().then(
      () => undefined,
      () => secretStoreUnavailable(),
    ),
  );
}

export function getToken(key: TokenKey): string | null {
  return memory.get(key) ?? null;
}

export function setToken(key: TokenKey, value: string): void {
  const changed = memory.get(key) !== value;
  memory.set(key, value);
  persist(() => secretsSet(key, value));
  if (key === ACCESS_TOKEN && changed) accessTokenListeners.forEach((listener) => listener());
}

// Runs `listener` whenever a new access token is stored; returns its removal.
export function onAccessTokenStored(listener: () => void): () => void {
  accessTokenListeners.add(listener);
  return () => accessTokenListeners.delete(listener);
}

export function removeToken(key: TokenKey): void {
  memory.delete(key);
  persist(() => secretsDelete(key));
}

export function setTokens(access: string, refresh: string): void {
  setToken(ACCESS_TOKEN, access);
  setToken(REFRESH_TOKEN, refresh);
}

export function removeTokens(): void {
  removeToken(ACCESS_TOKEN);
  removeToken(REFRESH_TOKEN);
}

// Resolves once every write made so far has reached the secret store (or failed).
export function tokenWritesSettled(): Promise<void> {
  return writes;
}

export function resetTokenStore(): void {
  memory.clear();
  secretStoreAvailable = true;
  warned = false;
  writes = Promise.resolve();
  reading = Promise.resolve();
}
