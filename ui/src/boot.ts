// Start-up of the interface: the API client's links to the stores, tokens from the secret store,
// then the stored session, and the clock's minute tick for the life of the page.
import { loadTokens } from "./api/tokens";
import { connectApiClient } from "./app/connectApiClient";
import { startClockTicker } from "./stores/clockTicker";
import { useAuthStore } from "./stores/useAuthStore";

// Resolves with the function that stops the tick (tests use it; the page never stops).
export async function boot(): Promise<() => void> {
  connectApiClient();
  await loadTokens();
  const stopTicker = startClockTicker();
  await useAuthStore.getState().loadUser();
  return stopTicker;
}
