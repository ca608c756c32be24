// Everything tracking does while signed in, mounted once by the main shell.
import { useEffect } from "react";
import { IdleWarning } from "./IdleWarning";
import { startAutoClockIn } from "./autoClockIn";
import { startTrackingMonitors } from "./monitors";
import { startSystemEvents } from "./systemEvents";
import { startTrackingRefresh } from "./trackingRefresh";

function Effects() {
  useEffect(() => startTrackingRefresh(), []);
  useEffect(() => startAutoClockIn(), []);
  useEffect(() => startSystemEvents(), []);
  useEffect(() => startTrackingMonitors(), []);
  return null;
}

export function TrackingRoot() {
  return (
    <>
      <Effects />
      <IdleWarning />
    </>
  );
}
