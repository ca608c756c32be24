import { useCallback, useEffect, useRef, useState } from "react";
import { buildBreakRows, type BreakRow } from "./breakRows";
import { readGapClaimsAllowed, readTodayBreakInputs, today } from "./breaksApi";
import { useIsClockedIn, useOpenPeriodStart } from "./regularizationInputs";

export interface TodayBreakRows {
  rows: BreakRow[];
  loading: boolean;
  // The last read missed some of the day: the list says so rather than showing none.
  failed: boolean;
  gapClaimsAllowed: boolean;
  reload(): Promise<void>;
}

export function useTodayBreakRows(): TodayBreakRows {
  const [rows, setRows] = useState<BreakRow[]>([]);
  const [loading, setLoading] = useState(false);
  const [failed, setFailed] = useState(false);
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
      const read = await readTodayBreakInputs(date);
      if (mounted.current) {
        setRows(buildBreakRows(read.periods, read.gaps, read.requests, date));
        setFailed(read.failed);
      }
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

  return { rows, loading, failed, gapClaimsAllowed, reload };
}
