import { useCallback, useEffect, useRef, useState } from "react";
import { buildBreakRows, type BreakRow } from "./breakRows";
import { readGapClaimsAllowed, readMyRequests, readTodayGaps, readTodayPeriods, today } from "./breaksApi";
import { useIsClockedIn, useOpenPeriodStart } from "./regularizationInputs";

export interface TodayBreakRows {
  rows: BreakRow[];
  loading: boolean;
  gapClaimsAllowed: boolean;
  reload(): Promise<void>;
}

export function useTodayBreakRows(): TodayBreakRows {
  const [rows, setRows] = useState<BreakRow[]>([]);
  const [loading, setLoading] = useState(false);
  const [gapClaimsAllowed, setGapClaimsAllowed] = useState(true);
  const running = useRef(false);
  const mounted = useRef(true);
  const openStart = useOpenPeriodStart();
  const clockedIn = useIsClockedIn();

  const reload = useCallback(async () => {
    if (running.current) return;
    running.current = true;
    setLoading(true);
    try {
      const date = today();
      const [periods, gaps, requests] = await Promise.all([readTodayPeriods(date), readTodayGaps(date), readMyRequests()]);
      if (mounted.current) setRows(buildBreakRows(periods, gaps, requests, date));
    } finally {
      running.current = false;
      if (mounted.current) setLoading(false);
    }
  }, []);

  useEffect(() => {
    mounted.current = true;
    void readGapClaimsAllowed().then((allowed) => mounted.current && setGapClaimsAllowed(allowed));
    return () => {
      mounted.current = false;
    };
  }, []);

  useEffect(() => {
    void reload();
  }, [reload, openStart, clockedIn]);

  return { rows, loading, gapClaimsAllowed, reload };
}
