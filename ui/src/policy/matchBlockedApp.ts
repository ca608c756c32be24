const ENDING = /\.(exe|app|lnk|bat|cmd)$/i;

function withAndWithoutEnding(text: string): string[] {
  const t = text.trim().toLowerCase();
  return [t, t.replace(ENDING, "")];
}

// The entry of `blockedApps` (as written) that names this application, or null. Entries match
// by plain containment, so "note" also matches "OneNote".
export function matchBlockedApp(appName: unknown, blockedApps: readonly unknown[], processPath?: unknown): string | null {
  const candidates = withAndWithoutEnding(typeof appName === "string" ? appName : "");
  if (typeof processPath === "string" && processPath !== "") {
    const parts = processPath.split(/[/\\]/).filter((p) => p !== "");
    if (parts.length > 0) candidates.push(...withAndWithoutEnding(parts[parts.length - 1]));
  }
  const names = candidates.filter((c) => c !== "");
  if (names.length === 0) return null;
  for (const entry of blockedApps) {
    if (typeof entry !== "string") continue;
    const [e, bare] = withAndWithoutEnding(entry);
    if (e === "") continue;
    const needles = bare === "" ? [e] : [e, bare];
    if (names.some((c) => needles.some((n) => c.includes(n)))) return entry;
  }
  return null;
}
