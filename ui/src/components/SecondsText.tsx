import { useEffect, useLayoutEffect, useRef } from "react";
import { everyAlignedWhileShown } from "../lib/clock";

// A text that turns every second (a running clock). The seconds are written into the element by
// a timer on the instants originMs + k seconds, without a render of the page for each; React
// renders the text again only when its parent renders. With originMs null nothing ticks.
export function SecondsText({ read, originMs, className }: { read: () => string; originMs: number | null; className?: string }) {
  const element = useRef<HTMLSpanElement>(null);
  const latest = useRef(read);
  useLayoutEffect(() => {
    latest.current = read;
  });
  useEffect(() => {
    if (originMs === null) return;
    return everyAlignedWhileShown(1000, originMs, () => {
      const text = latest.current();
      if (element.current && element.current.textContent !== text) element.current.textContent = text;
    });
  }, [originMs]);
  return (
    <span ref={element} className={className}>
      {read()}
    </span>
  );
}
