import { useEffect } from "react";
import { isMac } from "./updateLogic";
import { bannerCheckDue, pressBannerButton, registerBanner, runBannerCheck, useUpdateBannerStore } from "./useUpdateStores";
import { DismissIcon, IconButton } from "../../components/icons";
import "./updates.css";

export function UpdateBanner() {
  const { update, dismissed, checking, upToDate, installing, checkFailed } = useUpdateBannerStore();
  useEffect(() => {
    if (bannerCheckDue()) void runBannerCheck(false);
    return registerBanner(() => void runBannerCheck(true));
  }, []);
  return (
    <>
      {checking && (
        <p className="muted small" role="status">
          Checking for updates...
        </p>
      )}
      {upToDate && (
        <p className="muted small" role="status">
          You're on the latest version
        </p>
      )}
      {checkFailed && (
        <p className="error small" role="alert">
          Couldn't check for updates. Check your connection and try again.
        </p>
      )}
      {update && !dismissed && (
        <section className="card banner update-banner" aria-label="Update Available">
          <div>
            <strong>Update Available</strong>
            <span className="muted small"> v{update.version}</span>
          </div>
          <button type="button" className="primary small" disabled={installing} onClick={() => void pressBannerButton()}>
            {isMac() ? "Download" : installing ? "Installing..." : "Update Now"}
          </button>
          <IconButton icon={DismissIcon} label="Dismiss" onClick={() => useUpdateBannerStore.setState({ dismissed: true })} />
        </section>
      )}
    </>
  );
}
