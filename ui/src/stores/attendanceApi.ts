// The attendance service as the clock store asks it: one function per call, and readers of what
// a failed call says. The store keeps the state and decides what an answer means for it.
import { apiClient, hasErrorCode, isApiError } from "../api/client";
import { asRecord, asText, dataOf, type Json } from "../lib/json";
import type { Shift } from "./clockLogic";
import type { GeoPosition } from "./geo";
import type { UpdateRequirement } from "./useUpdateRequiredStore";

// What a clock-out tells the service besides the position.
export interface ClockOutReport {
  reason?: "idle" | "synthetic" | "lock" | "suspend";
  idleSeconds?: number;
  clockedOutAt?: string;
}

export interface ClockOutAnswer {
  // The company's policy keeps inactivity from clocking out: the session stays open.
  refusedByPolicy: boolean;
  data: Json | null;
}

export async function readToday(): Promise<Json | null> {
  const res = await apiClient.get("/attendance/me/today");
  return asRecord(dataOf(res.data));
}

export async function readShift(): Promise<Shift | null> {
  const res = await apiClient.get("/attendance/shift");
  return asRecord(dataOf(res.data)) as Shift | null;
}

// The days from `from` to `to`, as the service lists them.
export async function readLogs(from: string, to: string): Promise<unknown> {
  const res = await apiClient.get("/attendance/me/logs", { params: { from, to } });
  return dataOf(res.data);
}

export async function postClockIn(pos: GeoPosition | null): Promise<Json | null> {
  const res = await apiClient.post("/attendance/me/clock-in", pos ? { lat: pos.lat, lng: pos.lng } : undefined);
  return asRecord(dataOf(res.data));
}

export async function postClockOut(report: ClockOutReport, pos: GeoPosition | null): Promise<ClockOutAnswer> {
  const body: Record<string, unknown> = {};
  if (typeof report.idleSeconds === "number") body.idleSeconds = report.idleSeconds;
  if (report.clockedOutAt) body.clockedOutAt = report.clockedOutAt;
  if (report.reason) body.reason = report.reason;
  if (pos) {
    body.lat = pos.lat;
    body.lng = pos.lng;
  }
  const res = await apiClient.post("/attendance/me/clock-out", Object.keys(body).length ? body : undefined);
  return { refusedByPolicy: asRecord(res.data)?.suppressed === "inactive_tracking", data: asRecord(dataOf(res.data)) };
}

export const statusOf = (err: unknown) => (isApiError(err) && err.response ? err.response.status : "network");
export const bodyOf = (err: unknown) => (isApiError(err) ? asRecord(err.response?.data) : null);
export const bodyMessage = (err: unknown) => asText(bodyOf(err)?.message);
export const answered = (err: unknown) => isApiError(err) && !!err.response;
export const messageForLog = (err: unknown) => bodyMessage(err) || (err instanceof Error ? err.message : "") || "-";

export function ownedByOtherDevice(err: unknown): boolean {
  if (!isApiError(err) || err.response?.status !== 409) return false;
  const body = err.response.data;
  if (hasErrorCode(body, "SESSION_OWNED_BY_OTHER_DEVICE")) return true;
  const text = typeof body === "string" ? body : JSON.stringify(body ?? null);
  return text.includes("SESSION_OWNED_BY_OTHER_DEVICE");
}

// The update the service asks for before it takes a clock-in, or null.
export function updateRequiredBy(err: unknown): UpdateRequirement | null {
  const body = bodyOf(err);
  if (!body || !(hasErrorCode(body, "DESKTOP_UPDATE_REQUIRED") || hasErrorCode(body, "DESKTOP_VERSION_UNKNOWN"))) return null;
  const details = asRecord(body.details);
  return {
    minVersion: asText(details?.minVersion) ?? "",
    currentVersion: asText(details?.currentVersion) ?? "",
    message: asText(body.message) ?? "",
  };
}
