import { isApiError } from "../../api/client";
import { asRecord, asText } from "../../lib/json";

function bodyOf(err: unknown) {
  return isApiError(err) ? asRecord(err.response?.data) : null;
}

export const WORKSPACE_MISSING = "Please enter your Workspace first.";

// Sign-in failure: the body's detail messages, else its message, else the error's, else fallback.
// A missing workspace is said as a sentence, not as the header the service missed.
export function loginFailureMessage(err: unknown): string {
  const body = bodyOf(err);
  if (body?.code === "TENANT_REQUIRED" || body?.error_code === "TENANT_REQUIRED") return WORKSPACE_MISSING;
  if (Array.isArray(body?.details)) {
    const parts = body.details.map((d) => (typeof d === "string" ? d : asText(asRecord(d)?.message))).filter((m): m is string => !!m);
    if (parts.length) return parts.join(", ");
  }
  return asText(body?.message) || (err instanceof Error && err.message) || "Login failed.";
}

// The other forms show the body's message or their own fallback.
export function bodyMessageOr(err: unknown, fallback: string): string {
  return asText(bodyOf(err)?.message) || fallback;
}

// Digits only, at most eight: authenticator codes have six, backup codes up to eight.
export function twoFactorDigits(input: string): string {
  return input.replace(/\D/g, "").slice(0, 8);
}
