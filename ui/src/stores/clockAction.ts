// The clock-action bracket: every flow that clocks in or out marks its work, so a status read
// that overlapped it can tell and be discarded.
let inFlight = 0;
let generation = 0;

export function beginClockAction(): void {
  inFlight += 1;
  generation += 1;
}

export function endClockAction(): void {
  inFlight = Math.max(0, inFlight - 1);
  generation += 1;
}

// A native clock-out notice changes the generation without being an action of ours.
export function bumpClockActionGeneration(): void {
  generation += 1;
}

export function clockActionGeneration(): number {
  return generation;
}

export function clockActionInFlight(): boolean {
  return inFlight > 0;
}

// A bracket that is ended exactly once, however many paths reach the end.
export function openClockAction(): () => void {
  beginClockAction();
  let ended = false;
  return () => {
    if (ended) return;
    ended = true;
    endClockAction();
  };
}

export function resetClockActions(): void {
  inFlight = 0;
  generation = 0;
}
