import { useEffect, useState } from "react";
import { Spinner } from "../components/Spinner";
import { appInfo, windowSetTitle } from "../native/plugins";
import { mayRestoreSession, useAuthStore } from "../stores/useAuthStore";
import { SignInPage } from "../screens/SignIn/SignInPage";
import { chunkScreen } from "./chunkScreen";
import { CloseDialog } from "./CloseDialog";
import { setWindowMini } from "./windowMode";
import { useWindowModeStore } from "../stores/useWindowModeStore";

export const SLOW_RESTORE_MS = 5000;

// The signed-in shell is a chunk of its own, which the sign-in page does not carry. A session that
// may come back fetches it while the session is restored rather than after.
const MainShell = chunkScreen(
  () => import("./MainShell").then((m) => m.MainShell),
  <div className="center-screen">
    <Spinner />
  </div>,
);

function useSlowFlag(active: boolean, attempt: number): boolean {
  const [slow, setSlow] = useState(false);
  useEffect(() => {
    setSlow(false);
    if (!active) return;
    const t = setTimeout(() => setSlow(true), SLOW_RESTORE_MS);
    return () => clearTimeout(t);
  }, [active, attempt]);
  return slow;
}

// Erases the stored session everywhere it lives (the secret store and the window session too),
// then all persistent storage, and starts the interface again.
async function eraseAndReload(): Promise<void> {
  await useAuthStore.getState().abandonRestore();
  try {
    localStorage.clear();
  } catch {
    // nothing more we can erase
  }
  window.location.reload();
}

// The session gate: restores the session at start and shows the shell or the sign-in page. The
// session itself is restored by boot(); this shows the wait.
export function AuthGate() {
  const isLoading = useAuthStore((s) => s.isLoading);
  const isAuthenticated = useAuthStore((s) => s.isAuthenticated);
  const [attempt, setAttempt] = useState(0);
  const slow = useSlowFlag(isLoading, attempt);

  useEffect(() => {
    if (useAuthStore.getState().isLoading && mayRestoreSession()) void MainShell.preload();
  }, []);

  useEffect(() => {
    appInfo()
      .then((info) => windowSetTitle(`Pelmo HR v${info.version}`))
      .catch((err: unknown) => console.warn("[AuthGate] window title not set:", err));
  }, []);

  // A session that ends while the mini timer shows must not leave the sign-in page in it.
  useEffect(() => {
    if (!isAuthenticated && useWindowModeStore.getState().mini) setWindowMini(false, false);
  }, [isAuthenticated]);

  if (isLoading) {
    return (
      <div className="center-screen">
        <Spinner label="Loading" />
        {slow && (
          <>
            <p className="muted">Taking longer than expected...</p>
            <div className="dialog-actions">
              <button
                type="button"
                onClick={() => {
                  setAttempt((n) => n + 1);
                  void useAuthStore.getState().loadUser();
                }}
              >
                Retry
              </button>
              <button type="button" onClick={() => void eraseAndReload()}>
                Sign Out
              </button>
            </div>
          </>
        )}
      </div>
    );
  }
  if (!isAuthenticated) return <SignInPage />;
  return (
    <>
      <MainShell />
      <CloseDialog />
    </>
  );
}
