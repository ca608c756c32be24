import { useEffect, useState } from "react";
import { Page } from "../components/Page";
import { formatDuration, formatTimeOfDay } from "../lib/format";
import { now } from "../lib/clock";
import { firstClockInText } from "../screens/Home/homeLogic";
import { sessionOwner } from "../lib/session";
import { useClockStore } from "../stores/useClockStore";
import { screenshotGapText, useDesktopGaps, windowGapText } from "../tracking/desktopGaps";
import { outboxSummary, type OutboxSummary } from "../tracking/outbox";
import { loadDayRecord } from "./dayRecord";
import { summarize, type DaySummary } from "./summary";
import "./record.css";

const REFRESH_MS = 15000;
const timeOf = (iso: string) => formatTimeOfDay(new Date(Date.parse(iso)));
// a short use still shows, not as "0m"
const usageTime = (seconds: number) => (seconds < 60 ? `${seconds}s` : formatDuration(seconds));

function useDayRecord(): { day: DaySummary; waiting: OutboxSummary } | null {
  const [state, setState] = useState<{ day: DaySummary; waiting: OutboxSummary } | null>(null);
  useEffect(() => {
    let gone = false;
    const load = async () => {
      const owner = sessionOwner() ?? "";
      const [entries, waiting] = await Promise.all([loadDayRecord(owner), outboxSummary(owner)]);
      if (!gone) setState({ day: summarize(entries), waiting });
    };
    void load();
    const timer = setInterval(() => void load(), REFRESH_MS);
    return () => {
      gone = true;
      clearInterval(timer);
    };
  }, []);
  return state;
}

function Row({ label, value, seconds }: { label: string; value: string; seconds?: number }) {
  return (
    <li data-seconds={seconds}>
      <span className="row-label">{label}</span>
      <span className="num">{value}</span>
    </li>
  );
}

export function RecordScreen({ onBack }: { onBack: () => void }) {
  const record = useDayRecord();
  const gaps = useDesktopGaps(REFRESH_MS);
  const clock = useClockStore();
  if (!record)
    return (
      <Page title="What is recorded today" onBack={onBack}>
        {null}
      </Page>
    );
  const { day, waiting } = record;
  return (
    <Page className="record" title="What is recorded today" sub="Only what this computer recorded and sent" onBack={onBack}>
      {(gaps.activeWindow || gaps.screenshots) && (
        <section className="card banner warn" aria-label="Not available on this desktop">
          <h2>Not available on this desktop</h2>
          {gaps.activeWindow && <p className="small">{windowGapText(gaps.activeWindow)}</p>}
          {gaps.screenshots && <p className="small">{screenshotGapText(gaps.screenshots)}</p>}
        </section>
      )}
      <section className="card" aria-label="Session">
        <h2>Session</h2>
        <dl className="rows">
          <dt>Clocked in</dt>
          <dd className="num">{firstClockInText(clock, now())}</dd>
          <dt>Breaks</dt>
          <dd className="num">{day.breaks.length}</dd>
        </dl>
        {day.breaks.length > 0 && (
          <ul className="record-list">
            {day.breaks.map((b) => (
              <li key={b.startedAt} className="num">
                {timeOf(b.startedAt)} – {b.endedAt ? timeOf(b.endedAt) : "now"}
              </li>
            ))}
          </ul>
        )}
      </section>
      <section className="card" aria-label="Activity">
        <h2>Activity</h2>
        <p className="num" data-record="minutes">
          {day.activeMinutes} active min · {day.idleMinutes} idle min
        </p>
        <div className="timeline" role="img" aria-label={`${day.activeMinutes} active and ${day.idleMinutes} idle minutes`}>
          {day.timeline.map((t) => (
            <i key={t.at} className={t.active ? "active" : "idle"} title={timeOf(t.at)} />
          ))}
        </div>
      </section>
      <section className="card" aria-label="Applications">
        <h2>Applications</h2>
        {day.apps.length === 0 && <p className="muted">None recorded</p>}
        <ul className="record-list" data-record="apps">
          {day.apps.map((a) => (
            <Row key={a.name} label={a.name} value={usageTime(a.seconds)} seconds={a.seconds} />
          ))}
        </ul>
      </section>
      <section className="card" aria-label="Screenshots">
        <h2>Screenshots ({day.screenshots.length})</h2>
        <div className="thumbs" data-record="screenshots">
          {day.screenshots.map((s) => (
            <figure key={s.capturedAt}>
              {s.thumbnail ? <img src={s.thumbnail} alt={`Screenshot at ${timeOf(s.capturedAt)}`} /> : <div className="no-thumb" />}
              <figcaption className="num">{timeOf(s.capturedAt)}</figcaption>
            </figure>
          ))}
        </div>
      </section>
      <section className="card" aria-label="Violations">
        <h2>Blocked apps and websites</h2>
        {day.violations.length === 0 && <p className="muted">None</p>}
        <ul className="record-list">
          {day.violations.map((v) => (
            <Row key={`${v.occurredAt}|${v.matchedValue}`} label={`${v.matchedValue} (${v.actionTaken})`} value={timeOf(v.occurredAt)} />
          ))}
        </ul>
      </section>
      <section className="card" aria-label="Waiting to be sent">
        <h2>Waiting to be sent</h2>
        <p className="num" data-record="waiting">
          {waiting.count === 0 ? "Nothing waiting" : `${waiting.count} waiting, oldest ${timeOf(waiting.oldest!)}`}
        </p>
      </section>
    </Page>
  );
}
