// The API client's links to the stores, made once at start (boot, and each test file's setup).
// They are read at each call, so a test may replace a store's action.
import { setUpApiClient } from "../api/client";
import { useAppGateStore } from "../stores/useAppGateStore";
import { useAuthStore } from "../stores/useAuthStore";

export function connectApiClient(): void {
  setUpApiClient({
    signedIn: () => useAuthStore.getState().isAuthenticated,
    sessionExpired: (message) => useAuthStore.getState().sessionExpired(message),
    wrongApp: (details, message) => useAppGateStore.getState().setBlocked(details, message),
  });
}
