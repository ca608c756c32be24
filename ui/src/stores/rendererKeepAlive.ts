// The interface's own keep-alive. Where the native loop reports presence (every system but
// Windows) it is sent only while the session belongs to another device.
import { apiClient, isApiError } from "../api/client";
import { keepAliveLikeMac } from "../api/config";
import { now } from "../lib/clock";
import { asRecord, asText, dataOf } from "../lib/json";
import { rendererLog } from "../native/log";
import { readIdleState } from "../native/idle";

const SPACING_AFTER_SUCCESS_MS = 240000;
const SPACING_AFTER_FAILURE_MS = 60000;

let nextAllowedAt = 0;
let inFlight = false;
let lastOutcome: string | null = null;

export async function rendererKeepAlive(foreign: boolean): Promise<void> {
  if ((keepAliveLikeMac() && !foreign) || inFlight || now() < nextAllowedAt) return;
  inFlight = true;
  let idle: number | null = null;
  try {
    try {
      const reading = await readIdleState();
      if (reading.genuineSeen) idle = Math.round(reading.idleSeconds);
    } catch {
      // no reading: the keep-alive goes without idle seconds
    }
    const res = await apiClient.post("/attendance/me/keep-alive", idle === null ? {} : { idleSeconds: idle });
    const data = asRecord(dataOf(res.data));
    nextAllowedAt = now() + SPACING_AFTER_SUCCESS_MS;
    const outcome = `ok clockedIn=${String(data?.clockedIn)} ownedElsewhere=${data?.ownedElsewhere === true}`;
    if (outcome !== lastOutcome) {
      rendererLog("info", `renderer keep-alive ${outcome} (idle=${idle ?? "-"}s foreign=${foreign})`);
    }
    lastOutcome = outcome;
  } catch (err) {
    nextAllowedAt = now() + SPACING_AFTER_FAILURE_MS;
    lastOutcome = "failed";
    const status = isApiError(err) && err.response ? err.response.status : "network";
    const message = (isApiError(err) ? asText(asRecord(err.response?.data)?.message) : null) || (err instanceof Error ? err.message : "") || "-";
    rendererLog("warn", `renderer keep-alive failed (status=${status} message=${message})`);
  } finally {
    inFlight = false;
  }
}

export function resetRendererKeepAlive(): void {
  nextAllowedAt = 0;
  inFlight = false;
  lastOutcome = null;
}
