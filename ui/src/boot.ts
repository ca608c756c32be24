// Start-up of the interface: tokens from the secret store, then the stored session, and the
// clock's minute tick for the life of the page.
import { loadTokens } from "./api/tokens";
import { startClockTicker } from "./stores/clockTicker";
import { useAuthStore } from "./stores/useAuthStore";

export async function boot(): Promise<void> {
  await loadTokens();
  startClockTicker();
  await useAuthStore.getState().loadUser();
}
