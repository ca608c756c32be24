import { create } from "zustand";

// The company's tracking configuration; reading it from the service comes with the tracking
// feature. Until then the defaults hold.
export interface DesktopConfig {
  clockInEnabled: boolean;
  screenshot: { enabled: boolean; intervalSeconds: number };
  appUsage: { enabled: boolean };
  idleIntegrity: { enabled: boolean };
  blockedApps: string[];
  blockedDomains: string[];
}

export const DEFAULT_DESKTOP_CONFIG: DesktopConfig = {
  clockInEnabled: true,
  screenshot: { enabled: false, intervalSeconds: 300 },
  appUsage: { enabled: false },
  idleIntegrity: { enabled: false },
  blockedApps: [],
  blockedDomains: [],
};

export interface DesktopConfigState {
  config: DesktopConfig;
  loaded: boolean;
  fetchConfig(): Promise<void>;
  resetConfig(): void;
}

export const useDesktopConfigStore = create<DesktopConfigState>()((set) => ({
  config: DEFAULT_DESKTOP_CONFIG,
  loaded: false,
  fetchConfig: async () => {},
  resetConfig: () => set({ config: DEFAULT_DESKTOP_CONFIG, loaded: false }),
}));
