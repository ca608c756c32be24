// Today's record as the screen shows it: minutes active and idle, time per application, breaks,
// screenshots and violations, each in time order.
import type { ActivitySample, UsageSegment } from "../tracking/activity";
import type { RecordEntry, ScreenshotRecord } from "./dayRecord";

export interface DaySummary {
  timeline: { at: string; active: boolean }[];
  activeMinutes: number;
  idleMinutes: number;
  apps: { name: string; seconds: number }[];
  breaks: { startedAt: string; endedAt: string | null }[];
  screenshots: ScreenshotRecord[];
  violations: { matchedValue: string; actionTaken: string; occurredAt: string }[];
}

const byTime = <T>(entries: RecordEntry[], kind: RecordEntry["kind"]) =>
  entries
    .filter((e) => e.kind === kind)
    .sort((a, b) => (a.at < b.at ? -1 : a.at > b.at ? 1 : 0))
    .map((e) => e.item as T);

export function summarize(entries: RecordEntry[]): DaySummary {
  const samples = byTime<ActivitySample>(entries, "samples");
  const timeline = samples.map((s) => ({ at: s.sampledAt, active: s.appearedActive }));
  const seconds = new Map<string, number>();
  for (const s of byTime<UsageSegment>(entries, "segments")) seconds.set(s.appName, (seconds.get(s.appName) ?? 0) + s.durationSeconds);
  return {
    timeline,
    activeMinutes: timeline.filter((t) => t.active).length,
    idleMinutes: timeline.filter((t) => !t.active).length,
    apps: [...seconds].map(([name, s]) => ({ name, seconds: s })).sort((a, b) => b.seconds - a.seconds || a.name.localeCompare(b.name)),
    breaks: byTime(entries, "periods"),
    screenshots: byTime(entries, "screenshots"),
    violations: byTime(entries, "violations"),
  };
}
