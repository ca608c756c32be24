import { now } from "../lib/clock";
import { readHostsBlock, writeHostsBlock } from "../native/commands";
import { domainsSignature, normaliseDomains } from "./domains";

const REWRITE_GUARD_MS = 10 * 60 * 1000;

// Keeps the hosts block equal to the blocked-website list. The guard stops a write that did
// not take effect from being repeated for the same list within ten minutes; it lives as long
// as the returned function.
export function createHostsSync(alive: () => boolean): (blockedDomains: readonly unknown[]) => Promise<void> {
  const writtenUntil = new Map<string, number>();
  return async (blockedDomains) => {
    const current = await readHostsBlock().catch(() => null);
    if (!Array.isArray(current) || !alive()) return;
    const wanted = normaliseDomains(blockedDomains);
    const signature = domainsSignature(wanted);
    if (signature === domainsSignature(normaliseDomains(current))) return;
    if ((writtenUntil.get(signature) ?? 0) > now()) return;
    writtenUntil.set(signature, now() + REWRITE_GUARD_MS);
    await writeHostsBlock(wanted).catch(() => {});
  };
}
