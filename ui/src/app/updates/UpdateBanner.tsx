import { useEffect } from "react";
import { isMac } from "./updateLogic";
import { bannerCheckDue, pressBannerButton, registerBanner, runBannerCheck, useUpdateBannerStore } from "./useUpdateStores";

export function UpdateBanner() {
  const { update, dismissed, checking, upToDate, installing } = useUpdateBannerStore();
  useEffect(() => {
    if (bannerCheckDue()) void runBannerCheck(false);
    return registerBanner(() => void runBannerCheck(true));
  }, []);
  return (
    <>
      {checking && <p className="muted small" role="status">Checking for updates...</p>}
      {upToDate && <p className="muted small" role="status">You're on the latest version</p>}
      {update && !dismissed && (
        <section className="card banner update-banner" aria-label="Update Available">
          <div>
            <strong>Update Available</strong>
            <span className="muted small"> v{update.version}</span>
          </div>
          <button type="button" className="primary small" disabled={installing} onClick={() => void pressBannerButton()}>
            {isMac() ? "Download" : installing ? "Installing..." : "Update Now"}
          </button>
          <button
            type="button"
            className="icon-button"
            aria-label="Dismiss"
            title="Dismiss"
            onClick={() => useUpdateBannerStore.setState({ dismissed: true })}
          >
            ×
          </button>
        </section>
      )}
    </>
  );
}
