// What the live region says: the last of `steps` reached, so that a screen reader hears the count
// at those steps alone and not every second.
function announcedSeconds(remaining: number, steps: readonly number[]): number {
  const reached = steps.filter((s) => s >= remaining);
  return reached.length ? Math.min(...reached) : remaining;
}

// The large countdown of a dialog that must be answered, with its draining bar. The digits turn
// every second and are hidden from screen readers; a live region says the count at `steps`.
export function Countdown({ remaining, total, steps, id, large }: { remaining: number; total: number; steps: readonly number[]; id?: string; large?: boolean }) {
  return (
    <>
      <p className="countdown" aria-hidden="true">
        <span className={`countdown-digits ${large ? "countdown-digits-large" : ""}`}>{remaining}</span> seconds
      </p>
      <p id={id} className="visually-hidden" aria-live="assertive" aria-atomic="true">
        {announcedSeconds(remaining, steps)} seconds
      </p>
      <div className="countdown-bar" aria-hidden="true">
        <div style={{ width: `${(remaining / total) * 100}%` }} />
      </div>
    </>
  );
}
