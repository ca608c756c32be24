import type { UserProfile } from "../../stores/useAuthStore";

export function greetingFor(localHour: number): string {
  if (localHour < 12) return "Good morning";
  if (localHour < 17) return "Good afternoon";
  return "Good evening";
}

const text = (v: unknown) => (typeof v === "string" && v.trim() ? v.trim() : null);

export function emailName(user: UserProfile | null): string | null {
  const email = text(user?.email);
  if (!email) return null;
  return text(email.split("@")[0]);
}

export function firstNameOf(user: UserProfile | null): string {
  return text(user?.employee?.first_name) ?? emailName(user) ?? "there";
}

export function fullNameOf(user: UserProfile | null): string {
  const name = [text(user?.employee?.first_name), text(user?.employee?.last_name)].filter(Boolean).join(" ");
  return name || emailName(user) || "You";
}

export function initialsOf(user: UserProfile | null): string {
  const first = text(user?.employee?.first_name)?.[0] ?? text(user?.email)?.[0] ?? "?";
  const last = text(user?.employee?.last_name)?.[0] ?? "";
  return (first + last).toUpperCase();
}
