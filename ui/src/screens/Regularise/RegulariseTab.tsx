import { RegularizationApprovedBannerSlot, TodaysBreaksSlot } from "../../app/slots";

export function RegulariseTab() {
  return (
    <div className="screen">
      <div>
        <h1>Regularisation</h1>
        <p className="muted">Explain your breaks so they count as active</p>
      </div>
      <RegularizationApprovedBannerSlot />
      <TodaysBreaksSlot />
    </div>
  );
}
