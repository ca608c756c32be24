import { getNativeAgentId } from "../native/commands";
import { persistent } from "../lib/storage";
import { now } from "../lib/clock";

const AGENT_ID_PATTERN = /^[A-Za-z0-9-]{16,64}$/;
const LOCAL_KEY = "desktop_agent_id";

let cached: string | null = null;
let lookup: Promise<string | null> | null = null;

function newLocalId(): string {
  const uuid = globalThis.crypto?.randomUUID?.bind(globalThis.crypto);
  if (uuid) return uuid();
  const fraction = () => Math.random().toString(16).slice(2);
  return `${now().toString(16)}-${fraction()}-${fraction()}`;
}

async function lookUp(): Promise<string | null> {
  try {
    const id = await getNativeAgentId();
    if (typeof id === "string" && AGENT_ID_PATTERN.test(id)) return id;
  } catch {
    // the interface's own identifier serves
  }
  const stored = persistent.get(LOCAL_KEY);
  if (stored && AGENT_ID_PATTERN.test(stored)) return stored;
  const made = newLocalId();
  return persistent.set(LOCAL_KEY, made) ? made : null;
}

// The per-installation identifier sent as "x-agent-id"; looked up once per interface life.
export function getAgentId(): Promise<string | null> {
  if (cached) return Promise.resolve(cached);
  if (!lookup) {
    lookup = lookUp().then((id) => {
      cached = id;
      lookup = null;
      return id;
    });
  }
  return lookup;
}

export function resetAgentIdCache(): void {
  cached = null;
  lookup = null;
}
