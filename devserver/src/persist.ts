import { existsSync, readFileSync, renameSync, writeFileSync } from 'node:fs';
import { deserialize, serialize } from 'node:v8';
import type { SimOptions } from './settings.js';
import type { State } from './state.js';

// The state as one file, so that the simulator can be stopped and started again without the agent
// noticing more than the outage: sessions, tokens and the signing key all survive.
export function loadState(file: string, options: SimOptions): State | null {
  if (!file || !existsSync(file)) return null;
  try {
    const state = deserialize(readFileSync(file)) as State;
    if (!state || !(state.tenants instanceof Map)) return null;
    // Who may use the controls, and where the state goes, are this start's decisions.
    state.settings.controlRemote = options.controlRemote;
    state.settings.stateFile = options.stateFile;
    return state;
  } catch {
    return null; // unreadable or from another version: start from the seed
  }
}

export function saveState(file: string, state: State) {
  if (!file) return;
  const tmp = `${file}.${process.pid}.tmp`;
  writeFileSync(tmp, serialize(state), { mode: 0o600 });
  renameSync(tmp, file);
}
