// What a countdown's live region says: the last of `steps` reached, so that a screen reader hears
// the count at those steps alone and not every second.
export function announcedSeconds(remaining: number, steps: readonly number[]): number {
  const reached = steps.filter((s) => s >= remaining);
  return reached.length ? Math.min(...reached) : remaining;
}
