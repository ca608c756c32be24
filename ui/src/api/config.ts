// Deployment settings the shell injects (window.__PELMO__.settings), with compiled defaults for a
// page opened outside the shell.
import { bridge } from "../native/bridge";

const injected = bridge()?.settings;

export const API_URL: string = injected?.apiUrl || "http://127.0.0.1:3005/api/v1";
export const API_ORIGIN: string = API_URL.replace(/\/api\/v\d+\/?$/, "");
export const APP_VERSION = "1.0.20";
export const BUILD_FLAVOUR: string = injected?.flavour || "velqo";
// The origin the shell serves the interface from; the native side sends the same "Origin".
export const INTERFACE_ORIGIN: string = injected?.origin || "https://pelmo.localhost";
export const WORKSPACE_SUFFIX: string = injected?.workspaceSuffix ?? ".pelmo.app";
export const PLATFORM: string = injected?.platform || "linux";

// Where the interface's rules tell macOS from other systems, every system but Windows counts as
// macOS for the keep-alive rule.
export const keepAliveLikeMac = (): boolean => PLATFORM !== "windows";
