import { asNumber, asRecord, asText } from "../lib/json";

export type Direction = "in" | "out";

export interface BiometricDevice {
  id: string | number;
  name: string;
  ip: string;
  port: number;
  deviceType: Direction;
  isPrimary: boolean;
}

export interface DeviceForm {
  name: string;
  ip: string;
  port: string;
  deviceType: string;
  isPrimary: boolean;
}

export type DeviceErrors = Partial<Record<"name" | "ip" | "port" | "deviceType", string>>;

export const NEW_DEVICE: DeviceForm = { name: "", ip: "", port: "", deviceType: "in", isPrimary: false };

export function formOf(d: BiometricDevice): DeviceForm {
  return { name: d.name, ip: d.ip, port: String(d.port), deviceType: d.deviceType, isPrimary: d.isPrimary };
}

// The address's shape only: four groups of one to three digits (group values are not checked).
const IP_SHAPE = /^\d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3}$/;

export function validateDevice(f: DeviceForm): DeviceErrors {
  const errors: DeviceErrors = {};
  if (!f.name.trim()) errors.name = "Device name is required";
  const ip = f.ip.trim();
  if (!ip) errors.ip = "IP is required";
  else if (!IP_SHAPE.test(ip)) errors.ip = "Invalid IP";
  const port = f.port.trim();
  if (!port) errors.port = "Port is required";
  else if (!/^\d+$/.test(port) || Number(port) < 1 || Number(port) > 65535) errors.port = "Port must be 1–65535";
  if (f.deviceType !== "in" && f.deviceType !== "out") errors.deviceType = "Type is required";
  return errors;
}

export function deviceBody(f: DeviceForm) {
  return { name: f.name.trim(), ip: f.ip.trim(), port: Number(f.port.trim()), deviceType: f.deviceType, isPrimary: f.isPrimary };
}

// A device as the service sent it, or null when it has no id.
export function readDevice(value: unknown): BiometricDevice | null {
  const d = asRecord(value);
  const id = d?.id;
  if (!d || (typeof id !== "string" && typeof id !== "number")) return null;
  return {
    id,
    name: asText(d.name) ?? "",
    ip: asText(d.ip) ?? "",
    port: asNumber(d.port) ?? 0,
    deviceType: d.deviceType === "out" ? "out" : "in",
    isPrimary: d.isPrimary === true,
  };
}

export const MIN_SYNC_DAYS = 1;
export const MAX_SYNC_DAYS = 15;

// The day count typed or chosen, kept within 1–15 with fractions cut; null when unreadable.
export function clampDays(input: string | number): number | null {
  const n = typeof input === "number" ? input : input.trim() === "" ? NaN : Number(input);
  if (!Number.isFinite(n)) return null;
  return Math.min(MAX_SYNC_DAYS, Math.max(MIN_SYNC_DAYS, Math.trunc(n)));
}

export const days = (n: number) => `${n} day${n === 1 ? "" : "s"}`;

export const lastSyncKey = (tenantId: string | null) => `biometric_last_sync:${tenantId || "default"}`;

export function lastSyncedText(syncedAt: number, nowMs: number): string {
  const age = Math.max(0, nowMs - syncedAt);
  if (age < 60000) return "Last synced: just now";
  if (age < 3600000) return `Last synced: ${Math.floor(age / 60000)} min ago`;
  if (age < 86400000) return `Last synced: ${Math.floor(age / 3600000)}h ago`;
  return `Last synced: ${new Date(syncedAt).toLocaleString()}`;
}
