// The idle reading from the native side.
import { getIdleState, getIdleTime } from "./commands";
import { isUnsupportedError } from "./invoke";

export interface IdleReading {
  idleSeconds: number;
  hookState: string;
  genuineSeen: boolean;
}

let idleStateMissing = false;

function seconds(value: unknown): number {
  const n = typeof value === "number" ? value : Number(value);
  return Number.isFinite(n) && n > 0 ? n : 0;
}

export async function readIdleSeconds(): Promise<number> {
  return seconds(await getIdleTime());
}

export async function readIdleState(): Promise<IdleReading> {
  if (!idleStateMissing) {
    try {
      const r = (await getIdleState()) as Record<string, unknown> | null;
      const idle = r?.idleSeconds;
      if (typeof idle === "number" && Number.isFinite(idle)) {
        return {
          idleSeconds: Math.max(0, idle),
          hookState: typeof r?.hookState === "string" ? r.hookState : "healthy",
          genuineSeen: typeof r?.genuineSeen === "boolean" ? r.genuineSeen : true,
        };
      }
    } catch (err) {
      if (err instanceof TypeError) throw err;
      if (isUnsupportedError(err)) idleStateMissing = true;
    }
  }
  return { idleSeconds: await readIdleSeconds(), hookState: "healthy", genuineSeen: true };
}

export function resetIdleReadingLatch(): void {
  idleStateMissing = false;
}
