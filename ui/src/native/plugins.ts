// Typed wrappers for the shell's own facilities (names prefixed "plugin:").
import { invokeNative } from "./invoke";

export interface ShellHttpRequest {
  method: string;
  url: string;
  headers: Record<string, string>;
  body?: string;
  bodyBase64?: string;
  timeoutMs: number;
}

export interface ShellHttpResponse {
  status: number;
  statusText: string;
  headers: Record<string, string>;
  body: string;
  bodyBase64?: string;
}

export const httpFetch = (req: ShellHttpRequest) =>
  invokeNative<ShellHttpResponse>("plugin:http|fetch", { ...req });

export const secretsGet = (name: string) => invokeNative<string | null>("plugin:secrets|get", { name });
export const secretsSet = (name: string, value: string) =>
  invokeNative<null>("plugin:secrets|set", { name, value });
export const secretsDelete = (name: string) => invokeNative<null>("plugin:secrets|delete", { name });

export const openUrl = (url: string) => invokeNative<null>("plugin:opener|open_url", { url });
