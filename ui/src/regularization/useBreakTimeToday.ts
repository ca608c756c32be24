import { useCallback, useEffect, useRef, useState } from "react";
import { apiClient } from "../api/client";
import { every, now } from "../lib/clock";
import { minuteOrigin, useTimedValue } from "../lib/useTimedValue";
import { dataOf } from "../lib/json";
import { breakTotals } from "./breakTime";
import { today } from "./breaksApi";
import { useInactivityPolicy, useOpenPeriodStart } from "./regularizationInputs";

const REFRESH_MS = 60000;
export const BREAK_TIME_ERROR = "Break time is unavailable right now.";

export interface BreakTimeToday {
  totalSec: number;
  finalisedSec: number;
  openSec: number;
  approvedSec: number;
  pendingSec: number;
  unpaidSec: number;
  onBreak: boolean;
  loading: boolean;
  loaded: boolean;
  error: string | null;
  refresh(): Promise<void>;
}

export function useBreakTimeToday(): BreakTimeToday {
  const enabled = useInactivityPolicy().enabled;
  const localOpen = useOpenPeriodStart();
  const [periods, setPeriods] = useState<unknown[]>([]);
  const [loading, setLoading] = useState(false);
  const [loaded, setLoaded] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const running = useRef(false);
  const live = useRef(true);

  const refresh = useCallback(async () => {
    if (running.current) return;
    running.current = true;
    setLoading(true);
    try {
      const date = today();
      const res = await apiClient.get("/desktop-inactivity/me/periods", { params: { from: date, to: date } });
      const data = dataOf(res.data);
      if (!live.current) return;
      setPeriods(Array.isArray(data) ? data : []);
      setLoaded(true);
      setError(null);
    } catch {
      if (live.current) setError(BREAK_TIME_ERROR);
    } finally {
      running.current = false;
      if (live.current) setLoading(false);
    }
  }, []);

  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  useEffect(() => {
    if (!enabled) return;
    void refresh();
    return every(REFRESH_MS, () => void refresh());
  }, [enabled, localOpen, refresh]);

  const totals = breakTotals(periods, localOpen);
  const onBreak = enabled && totals.openStartMs !== null;

  // What shows these figures shows whole minutes: render when the open break's minute or the
  // day's total minute turns over.
  const openStart = onBreak ? (totals.openStartMs ?? 0) : null;
  const openSecNow = () => (openStart === null ? 0 : Math.max(0, Math.floor((now() - openStart) / 1000)));
  useTimedValue(() => Math.floor(openSecNow() / 60), 60_000, openStart);
  useTimedValue(() => Math.floor((totals.finalisedSec + openSecNow()) / 60), 60_000, openStart === null ? null : minuteOrigin(openStart, totals.finalisedSec));

  if (!enabled) {
    return {
      totalSec: 0,
      finalisedSec: 0,
      openSec: 0,
      approvedSec: 0,
      pendingSec: 0,
      unpaidSec: 0,
      onBreak: false,
      loading: false,
      loaded: false,
      error: null,
      refresh,
    };
  }
  const openSec = openSecNow();
  return {
    totalSec: totals.finalisedSec + openSec,
    finalisedSec: totals.finalisedSec,
    openSec,
    approvedSec: totals.approvedSec,
    pendingSec: totals.pendingSec,
    unpaidSec: totals.unpaidSec,
    onBreak,
    loading,
    loaded,
    error,
    refresh,
  };
}
