// The signed-in session as the rest of the interface sees it: a number that changes whenever a
// session ends, so an answer that arrives later can tell it belongs to a session that is gone,
// and the hooks that run at that moment. It imports nothing, so any module may use it.
let current = 1;
let owner: string | null = null;

export type SessionId = number;

// How a session ends: the user signs out, the service no longer takes it, or a stored session is
// not restored.
export type SessionEndReason = "sign-out" | "expiry" | "dropped";

// The parts that let go of a session when it ends, in this order (hooks of one part in the order
// they were added): what shows the session (today's record, the close dialog), then the
// signed-in state and the tokens, so nothing reset later can send with them, then the stores. The
// tracking watches the configuration and the inactivity policy together with the attendance and
// reacts to each reset as it comes, so the attendance and the task timer go last.
const END_ORDER = ["screens", "auth", "idleClockOut", "desktopConfig", "inactivity", "windowMode", "updateRequired", "clock", "tasks"] as const;
export type SessionPart = (typeof END_ORDER)[number];

type EndHook = (reason: SessionEndReason) => void;
const endHooks = new Map<SessionPart, Set<EndHook>>(END_ORDER.map((part) => [part, new Set()]));
const beginHooks = new Set<(owner: string | null) => void>();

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

// Runs `hook` at every session end, in the place of `part`; returns its removal.
export function onSessionEnd(part: SessionPart, hook: EndHook): () => void {
  const hooks = endHooks.get(part)!;
  hooks.add(hook);
  return () => hooks.delete(hook);
}

// The number changes first, so every answer still on its way from the session arrives into
// nothing; then each part lets go.
export function endSession(reason: SessionEndReason): void {
  current += 1;
  owner = null;
  for (const part of END_ORDER) run(endHooks.get(part)!, reason);
}

export function resetSessionState(): void {
  current = 1;
  owner = null;
}
