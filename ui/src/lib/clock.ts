// The one place time-based logic reads time, so tests can drive it with fake timers.

export function now(): number {
  return Date.now();
}

export function sleep(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// Runs fn every ms until the returned stop function is called.
export function every(ms: number, fn: () => void): () => void {
  const id = setInterval(fn, ms);
  return () => clearInterval(id);
}

// Runs fn at every instant originMs + k × periodMs from now on, until the returned stop function
// is called. Each wait is measured from the clock again, so the calls land on the instants a
// display changes and never drift the way an interval does.
export function everyAligned(periodMs: number, originMs: number, fn: () => void): () => void {
  let timer: ReturnType<typeof setTimeout>;
  const schedule = () => {
    const into = (((now() - originMs) % periodMs) + periodMs) % periodMs;
    timer = setTimeout(() => {
      fn();
      schedule();
    }, periodMs - into);
  };
  schedule();
  return () => clearTimeout(timer);
}

// everyAligned for what only the eye needs (a running clock, a ring): nothing runs while the page
// is hidden (the window minimized, on another workspace or covered), and when it is shown again fn
// runs at once, so the text is current, and then on the same instants as before. Timers the
// attendance depends on (idle polls, countdowns, keep-alives, uploads) never use this.
export function everyAlignedWhileShown(periodMs: number, originMs: number, fn: () => void): () => void {
  let stopTicking: (() => void) | null = null;
  const follow = (resumed: boolean) => {
    if (document.hidden) {
      stopTicking?.();
      stopTicking = null;
    } else if (!stopTicking) {
      if (resumed) fn();
      stopTicking = everyAligned(periodMs, originMs, fn);
    }
  };
  const onVisibility = () => follow(true);
  document.addEventListener("visibilitychange", onVisibility);
  follow(false);
  return () => {
    document.removeEventListener("visibilitychange", onVisibility);
    stopTicking?.();
  };
}

// Rejects with `message` when `promise` has not settled within ms; the promise itself runs on.
export function withDeadline<T>(promise: Promise<T>, ms: number, message: string): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const deadline = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new Error(message)), ms);
  });
  return Promise.race([promise, deadline]).finally(() => clearTimeout(timer));
}

// Waits for `promise`, but at most ms; resolves either way and leaves no timer behind.
export function waitAtMost(promise: Promise<unknown>, ms: number): Promise<void> {
  return withDeadline(promise, ms, "").then(
    () => undefined,
    () => undefined,
  );
}

// Monotonic milliseconds: they do not advance while the computer sleeps, unlike now().
export function monoNow(): number {
  return performance.now();
}
