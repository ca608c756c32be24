import { Page } from "../../components/Page";
import { RegularizationApprovedBannerSlot, TodaysBreaksSlot } from "../../app/slots";

export function RegulariseTab() {
  return (
    <Page title="Regularisation" sub="Explain your breaks so they count as active">
      <RegularizationApprovedBannerSlot />
      <TodaysBreaksSlot />
    </Page>
  );
}
