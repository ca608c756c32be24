// The signed-in session as the rest of the interface sees it: a number that changes whenever a
// session ends, so an answer that arrives later can tell it belongs to a session that is gone,
// and the hooks that run at that moment. It imports nothing, so any module may use it.
let current = 1;
let owner: string | null = null;
const endHooks = new Set<() => void>();
const beginHooks = new Set<(owner: string | null) => void>();

export type SessionId = number;

export function currentSession(): SessionId {
  return current;
}

// True once the session an operation started in has ended (a sign-out, an expiry, a dropped
// restore), also after the next sign-in.
export function sessionEnded(id: SessionId): boolean {
  return id !== current;
}

// Who is signed in ("<workspace>:<employee>"), or null; data kept on this computer for one user
// carries it.
export function sessionOwner(): string | null {
  return owner;
}

export function ownerOf(workspace: string | null, employee: string | number | null | undefined, email?: string | null) {
  const who = employee ?? email;
  return who === null || who === undefined || who === "" ? null : `${workspace ?? ""}:${String(who)}`;
}

function run<A extends unknown[]>(hooks: Set<(...args: A) => void>, ...args: A): void {
  for (const hook of [...hooks]) {
    try {
      hook(...args);
    } catch (err) {
      console.error("[session] hook failed:", err);
    }
  }
}

// A user is signed in (by password or a restored session).
export function beginSession(who: string | null): void {
  owner = who;
  run(beginHooks, who);
}

export function onSessionBegin(hook: (owner: string | null) => void): () => void {
  beginHooks.add(hook);
  return () => beginHooks.delete(hook);
}

// Runs `hook` at every session end; returns its removal.
export function onSessionEnd(hook: () => void): () => void {
  endHooks.add(hook);
  return () => endHooks.delete(hook);
}

export function endSession(): void {
  current += 1;
  owner = null;
  run(endHooks);
}

export function resetSessionState(): void {
  current = 1;
  owner = null;
}
