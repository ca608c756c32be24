import { useEffect, useState, type ComponentType } from "react";
import { Spinner } from "../components/Spinner";
import { appInfo, windowSetTitle } from "../native/plugins";
import { mayRestoreSession, useAuthStore } from "../stores/useAuthStore";
import { SignInPage } from "../screens/SignIn/SignInPage";
import { CloseDialog } from "./CloseDialog";
import { setWindowMini } from "./windowMode";
import { useWindowModeStore } from "../stores/useWindowModeStore";

export const SLOW_RESTORE_MS = 5000;

// The signed-in shell is a chunk of its own, which the sign-in page does not carry. A session that
// may come back fetches it while the session is restored rather than after. It is rendered once
// loaded rather than through Suspense: React reveals a suspended tree no sooner than 300 ms after
// its fallback showed, which every restored session waited for.
let loadedShell: ComponentType | null = null;
let loadingShell: Promise<ComponentType> | null = null;

function loadMainShell(): Promise<ComponentType> {
  loadingShell ??= import("./MainShell").then(
    (m) => (loadedShell = m.MainShell),
    (err: unknown) => {
      loadingShell = null;
      throw err;
    },
  );
  return loadingShell;
}

// The shell once its chunk is in; a chunk that cannot load goes to the error boundary.
function useMainShell(wanted: boolean): ComponentType | null {
  const [, setLoaded] = useState(false);
  const [failure, setFailure] = useState<{ error: unknown } | null>(null);
  useEffect(() => {
    if (!wanted || loadedShell) return;
    let current = true;
    loadMainShell().then(
      () => current && setLoaded(true),
      (error: unknown) => current && setFailure({ error }),
    );
    return () => {
      current = false;
    };
  }, [wanted]);
  if (failure) throw failure.error;
  return wanted ? loadedShell : null;
}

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
  const MainShell = useMainShell(isAuthenticated);

  useEffect(() => {
    // A chunk that cannot load is reported when the shell is rendered.
    if (useAuthStore.getState().isLoading && mayRestoreSession()) loadMainShell().catch(() => {});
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
      {MainShell ? (
        <MainShell />
      ) : (
        <div className="center-screen">
          <Spinner />
        </div>
      )}
      <CloseDialog />
    </>
  );
}
