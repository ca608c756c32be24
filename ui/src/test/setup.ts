import "fake-indexeddb/auto";
import { IDBFactory } from "fake-indexeddb";
import { cleanup } from "@testing-library/react";
import { resetAgentIdCache } from "../api/agentId";
import { resetApiClientState } from "../api/client";
import { connectApiClient } from "../app/connectApiClient";
import { resetTokenStore } from "../api/tokens";
import { resetRendererLogLatch } from "../native/log";
import { resetIdleReadingLatch } from "../native/idle";
import { resetSyncLatches } from "../native/sync";
import { resetSessionState } from "../lib/session";
import { resetClockActions } from "../stores/clockAction";
import { resetRendererKeepAlive } from "../stores/rendererKeepAlive";
import { useAppGateStore } from "../stores/useAppGateStore";
import { useDesktopConfigStore } from "../stores/useDesktopConfigStore";
import { useIdleIntegrityStore } from "../stores/useIdleIntegrityStore";
import { resetInactivityFlush, useInactivityStore } from "../stores/useInactivityStore";
import { usePendingTaskTitleStore } from "../stores/usePendingTaskTitleStore";
import { useIdleWarningStore } from "../tracking/idleWarning";
import { releaseAutomaticClockOut } from "../tracking/automaticClockOut";
import { resetPresenceState } from "../tracking/presence";
import { resetSystemEventsState } from "../tracking/systemEvents";
import { useAuthStore } from "../stores/useAuthStore";
import { useClockStore } from "../stores/useClockStore";
import { useIdleStore } from "../stores/useIdleStore";
import { useTabStore } from "../stores/useTabStore";
import { useUpdateRequiredStore } from "../stores/useUpdateRequiredStore";
import { useWindowModeStore } from "../stores/useWindowModeStore";
import { freshFakeBridge } from "./fakeBridge";
import { resetOutbox } from "../tracking/outbox";
import { resetQueuedUploads } from "../tracking/queuedUploads";

connectApiClient();

const initial = [
  useAuthStore,
  useClockStore,
  useIdleStore,
  useAppGateStore,
  useUpdateRequiredStore,
  useWindowModeStore,
  useTabStore,
  useInactivityStore,
  useIdleIntegrityStore,
  usePendingTaskTitleStore,
  useIdleWarningStore,
].map((store) => [store, store.getState()] as const);

beforeEach(() => {
  freshFakeBridge();
  localStorage.clear();
  sessionStorage.clear();
  // every test starts with an empty outbox
  resetOutbox();
  resetQueuedUploads();
  globalThis.indexedDB = new IDBFactory();
  resetAgentIdCache();
  resetApiClientState();
  resetTokenStore();
  resetRendererLogLatch();
  resetIdleReadingLatch();
  resetSyncLatches();
  resetClockActions();
  resetSessionState();
  resetRendererKeepAlive();
  resetInactivityFlush();
  resetPresenceState();
  releaseAutomaticClockOut();
  resetSystemEventsState();
  useDesktopConfigStore.getState().resetConfig();
  for (const [store, state] of initial) (store as { setState(s: unknown, replace: boolean): void }).setState(state, true);
  useClockStore.getState().resetAttendance();
  vi.spyOn(console, "log").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});
