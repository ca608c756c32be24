import { useState } from "react";
import { Dialog } from "../components/Dialog";
import { useClockStore } from "../stores/useClockStore";
import { logout } from "./sessionClose";

// "Sign out". While clocked in it asks first, as closing the window does: signing out clocks
// the user out and stops the running task timer.
export function SignOutButton() {
  const clockedIn = useClockStore((s) => s.isClockedIn);
  const [asking, setAsking] = useState(false);
  const [working, setWorking] = useState(false);
  const signOut = () => {
    setWorking(true);
    void logout().finally(() => setWorking(false));
  };
  const cancel = () => {
    if (!working) setAsking(false);
  };
  return (
    <>
      <button type="button" className="link-button" disabled={working} onClick={() => (clockedIn ? setAsking(true) : signOut())}>
        Sign out
      </button>
      {asking && (
        <Dialog title="Clock out & sign out?" onEscape={cancel}>
          <p>Signing out will clock you out and stop any running task timer. You can clock back in when you sign in again.</p>
          <div className="dialog-actions">
            <button type="button" onClick={cancel} disabled={working}>
              Cancel
            </button>
            <button type="button" className="primary danger" disabled={working} onClick={signOut}>
              {working ? "Clocking out…" : "Clock Out & Sign Out"}
            </button>
          </div>
        </Dialog>
      )}
    </>
  );
}
