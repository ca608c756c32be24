// The bridge the shell injects before any page script runs (window.__PELMO__).

export type Unlisten = () => void;

export interface PelmoSettings {
  apiUrl: string;
  flavour: string;
  platform: string;
  origin: string;
  workspaceSuffix?: string;
}

export interface PelmoBridge {
  invoke<T = unknown>(name: string, args?: Record<string, unknown>): Promise<T>;
  listen<T = unknown>(event: string, handler: (payload: T) => void): Unlisten;
  settings: PelmoSettings;
}

declare global {
  interface Window {
    __PELMO__?: PelmoBridge;
  }
}

export function bridge(): PelmoBridge | undefined {
  return typeof window === "undefined" ? undefined : window.__PELMO__;
}
