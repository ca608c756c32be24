import { useEffect, useLayoutEffect, useReducer, useRef } from "react";
import { everyAlignedWhileShown } from "./clock";

// `read()` as of this render, kept fresh while time passes: it is read again at every instant
// originMs + k × periodMs (the instants it can change) and the component renders again only when
// the value differs from what it shows. With originMs null nothing ticks.
export function useTimedValue<T>(read: () => T, periodMs: number, originMs: number | null): T {
  const value = read();
  const shown = useRef(value);
  const latest = useRef(read);
  useLayoutEffect(() => {
    shown.current = value;
    latest.current = read;
  });
  const [, rerender] = useReducer((n: number) => n + 1, 0);
  useEffect(() => {
    if (originMs === null) return;
    return everyAlignedWhileShown(periodMs, originMs, () => {
      if (!Object.is(latest.current(), shown.current)) rerender();
    });
  }, [periodMs, originMs]);
  return value;
}

// Where the minute ticks of a duration shown in whole minutes start, when that duration is
// `baseSeconds` plus the whole seconds since `startMs`: its minute turns over when those seconds
// reach a multiple of 60 less the whole base seconds.
export function minuteOrigin(startMs: number, baseSeconds: number): number {
  return startMs - Math.floor(baseSeconds) * 1000;
}
