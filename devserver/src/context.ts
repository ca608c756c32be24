import type { ServerResponse } from 'node:http';
import type { SimOptions } from './settings.js';
import type { Employee, Fault, State, Tenant } from './state.js';

// What every route module shares. It imports no route module, so the routes import it and app.ts
// imports the routes, each in one direction.

export const API_PREFIX = '/api/v1';

// "none": open to anyone; "tenant": needs a known workspace in "x-tenant-id"; "user": also a valid
// bearer token of that workspace.
export type AuthMode = 'none' | 'tenant' | 'user';

export interface AuthInfo {
  tenant: Tenant;
  employee: Employee | null;
  agentId: string | null;
  appVersion: string | null;
  source: string | null;
  variant: string | null; // sent by the interface only; the native side leaves it out
}

declare module 'fastify' {
  interface FastifyRequest {
    auth: AuthInfo | null;
    lateFault: Fault | null;
  }
  interface FastifyContextConfig {
    auth?: AuthMode;
  }
}

// One open event stream (GET /sse/events).
export interface EventStream {
  tenant: string;
  employeeId: number;
  res: ServerResponse;
}

// `state` is replaced as a whole by a reset, so handlers read it through the context at call time
// instead of keeping their own reference.
export interface Ctx {
  state: State;
  options: SimOptions;
  streams: Set<EventStream>;
  // This server's own "http://host:port", known once it listens (empty before).
  selfBase(): string;
}
