// A scriptable stand-in for the shell's bridge: native commands by name and the HR service
// behind "plugin:http|fetch".
import type { PelmoBridge, PelmoSettings } from "../native/bridge";

export const TEST_SETTINGS: PelmoSettings = {
  apiUrl: "http://service.test/api/v1",
  flavour: "velqo",
  platform: "linux",
  origin: "https://pelmo.localhost",
  workspaceSuffix: ".pelmo.app",
};

export interface ServiceRequest {
  method: string;
  url: string;
  path: string; // under the base URL, without the query
  query: URLSearchParams;
  headers: Record<string, string>; // lower-case names
  body?: string;
  bodyBase64?: string;
  json: unknown;
  timeoutMs: number;
}

export interface ServiceAnswer {
  status?: number;
  body?: unknown; // objects are sent as JSON, texts as they are
  headers?: Record<string, string>;
}

// Returns an answer, throws to make the transport fail, or returns a never-settling promise.
export type ServiceHandler = (req: ServiceRequest) => ServiceAnswer | Promise<ServiceAnswer>;
export type CommandHandler = (args: Record<string, unknown> | undefined) => unknown;

export interface NativeCall {
  name: string;
  args: Record<string, unknown> | undefined;
}

export class FakeBridge {
  calls: NativeCall[] = [];
  requests: ServiceRequest[] = [];
  commands = new Map<string, CommandHandler>();
  service: ServiceHandler = () => ({ status: 404, body: { message: "Not found" } });
  listeners = new Map<string, Set<(payload: unknown) => void>>();
  secrets: Map<string, string> | null = new Map();

  constructor() {
    this.commands.set("plugin:http|fetch", (args) => this.fetch(args as Record<string, unknown>));
    this.commands.set("plugin:secrets|get", (args) => this.secret("get", args));
    this.commands.set("plugin:secrets|set", (args) => this.secret("set", args));
    this.commands.set("plugin:secrets|delete", (args) => this.secret("delete", args));
  }

  // Native calls other than the HTTP facility, by name.
  native(name?: string): NativeCall[] {
    return this.calls.filter((c) => c.name !== "plugin:http|fetch" && (!name || c.name === name));
  }

  on(name: string, handler: CommandHandler): this {
    this.commands.set(name, handler);
    return this;
  }

  emit(event: string, payload: unknown): void {
    this.listeners.get(event)?.forEach((h) => h(payload));
  }

  readonly bridge: PelmoBridge = {
    settings: TEST_SETTINGS,
    invoke: async <T>(name: string, args?: Record<string, unknown>) => {
      this.calls.push({ name, args });
      const handler = this.commands.get(name);
      if (!handler) throw `unknown command: ${name}`;
      return (await handler(args)) as T;
    },
    listen: (event, handler) => {
      const set = this.listeners.get(event) ?? new Set();
      set.add(handler as (payload: unknown) => void);
      this.listeners.set(event, set);
      return () => set.delete(handler as (payload: unknown) => void);
    },
  };

  private secret(op: string, args: Record<string, unknown> | undefined) {
    if (!this.secrets) throw "unavailable";
    const name = String(args?.name);
    if (op === "get") return this.secrets.get(name) ?? null;
    if (op === "set") this.secrets.set(name, String(args?.value));
    else this.secrets.delete(name);
    return null;
  }

  private async fetch(args: Record<string, unknown>) {
    const url = String(args.url);
    const u = new URL(url);
    const headers: Record<string, string> = {};
    for (const [k, v] of Object.entries((args.headers as Record<string, string>) ?? {})) headers[k.toLowerCase()] = v;
    const body = typeof args.body === "string" ? args.body : undefined;
    let json: unknown = undefined;
    if (body !== undefined) {
      try {
        json = JSON.parse(body);
      } catch {
        json = body;
      }
    }
    const req: ServiceRequest = {
      method: String(args.method),
      url,
      path: u.pathname.replace(/^\/api\/v1/, ""),
      query: u.searchParams,
      headers,
      body,
      bodyBase64: typeof args.bodyBase64 === "string" ? args.bodyBase64 : undefined,
      json,
      timeoutMs: Number(args.timeoutMs),
    };
    this.requests.push(req);
    const answer = await this.service(req);
    const status = answer.status ?? 200;
    return {
      status,
      statusText: status === 200 ? "OK" : "",
      headers: answer.headers ?? { "content-type": "application/json" },
      body: typeof answer.body === "string" ? answer.body : JSON.stringify(answer.body ?? null),
    };
  }
}

// The bridge the page sees stays one object; each test swaps the fake behind it.
let current = new FakeBridge();

export function fakeBridge(): FakeBridge {
  return current;
}

export function freshFakeBridge(): FakeBridge {
  current = new FakeBridge();
  return current;
}

export function installBridgeShim(): void {
  window.__PELMO__ = {
    settings: TEST_SETTINGS,
    invoke: (name, args) => current.bridge.invoke(name, args),
    listen: (event, handler) => current.bridge.listen(event, handler),
  };
}

// A JWT whose payload carries `exp` (seconds since the epoch); the signature is not checked.
export function jwtWithExp(exp: number): string {
  const enc = (o: unknown) => btoa(JSON.stringify(o)).replace(/=+$/, "").replace(/\+/g, "-").replace(/\//g, "_");
  return `${enc({ alg: "HS256", typ: "JWT" })}.${enc({ sub: "u1", exp })}.sig`;
}

// Lets queued promise callbacks run (also under fake timers).
export async function settle(rounds = 20): Promise<void> {
  for (let i = 0; i < rounds; i++) await Promise.resolve();
}

export type Route = ServiceAnswer | ((req: ServiceRequest) => ServiceAnswer | Promise<ServiceAnswer>);

// Answers by "METHOD /path"; anything else is a 404.
export function serve(routes: Record<string, Route>): void {
  fakeBridge().service = (req) => {
    const route = routes[`${req.method} ${req.path}`];
    if (!route) return { status: 404, body: { message: `no route ${req.method} ${req.path}` } };
    return typeof route === "function" ? route(req) : route;
  };
}

export const paths = () => fakeBridge().requests.map((r) => `${r.method} ${r.path}`);
