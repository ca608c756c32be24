// The blocked-website list as the hosts block holds it: bare host names, distinct and sorted.
export function normaliseDomains(list: readonly unknown[] | null | undefined): string[] {
  const out = new Set<string>();
  for (const entry of list ?? []) {
    let d = (typeof entry === "string" ? entry : "").trim().toLowerCase();
    d = d.replace(/^https?:\/\//, "").replace(/^www\./, "");
    for (const stop of ["/", "?", ":"]) {
      const at = d.indexOf(stop);
      if (at >= 0) d = d.slice(0, at);
    }
    d = d.trim();
    if (d !== "" && d.includes(".") && !/\s/.test(d)) out.add(d);
  }
  // Plain code-unit order, the same on every locale.
  return [...out].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
}

export const domainsSignature = (domains: readonly string[]): string => domains.join(",");
