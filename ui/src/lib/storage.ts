// The webview's persistent (localStorage) and per-window-session (sessionStorage) key-value
// storage. Every access tolerates a storage that is missing or throws.

export interface KeyValueStore {
  get(key: string): string | null;
  set(key: string, value: string): boolean;
  remove(key: string): void;
}

function wrap(pick: () => Storage | undefined): KeyValueStore {
  return {
    get(key) {
      try {
        return pick()?.getItem(key) ?? null;
      } catch {
        return null;
      }
    },
    set(key, value) {
      try {
        const s = pick();
        if (!s) return false;
        s.setItem(key, value);
        return true;
      } catch {
        return false;
      }
    },
    remove(key) {
      try {
        pick()?.removeItem(key);
      } catch {
        // a storage that cannot remove has nothing we could do about it
      }
    },
  };
}

export const persistent = wrap(() => (typeof localStorage === "undefined" ? undefined : localStorage));
export const windowSession = wrap(() => (typeof sessionStorage === "undefined" ? undefined : sessionStorage));
