import { Page } from "../../components/Page";
import { SignOutButton } from "../../app/SignOutButton";
import { now } from "../../lib/clock";
import { canManageBiometrics, useAuthStore } from "../../stores/useAuthStore";
import { ScreenRecordingBannerSlot, TodaysInactivityPeriodsSlot, useBiometricScreenStore } from "../../app/slots";
import { UpdateBanner } from "../../app/updates/UpdateBanner";
import { useFirstFrameReport } from "../../app/firstFrame";
import { ClockCard } from "./ClockCard";
import { IdleClockOutNotice } from "./IdleClockOutNotice";
import { firstNameOf, greetingFor } from "./homeLogic";
import "./home.css";

export function HomeScreen() {
  const user = useAuthStore((s) => s.user);
  const openBiometrics = useBiometricScreenStore((s) => s.setOpen);
  useFirstFrameReport("home");
  return (
    <Page className="home" title={`${greetingFor(new Date(now()).getHours())}, ${firstNameOf(user)}`} sub="Clock in to start your day">
      <IdleClockOutNotice />
      <ClockCard />
      <UpdateBanner />
      <ScreenRecordingBannerSlot />
      <TodaysInactivityPeriodsSlot />
      {canManageBiometrics(user) && (
        <button type="button" className="row-button" onClick={() => openBiometrics(true)}>
          <span className="row-title">Biometric configuration</span>
          <span className="row-sub">Devices on this network</span>
        </button>
      )}
      <SignOutButton />
    </Page>
  );
}
