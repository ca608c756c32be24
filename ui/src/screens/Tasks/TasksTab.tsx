import { Page } from "../../components/Page";
import { CompactClockBar } from "../Home/CompactClockBar";
import { RegularizationApprovedBannerSlot, ScreenRecordingBannerSlot } from "../../app/slots";
import { TaskList } from "../../tasks/TaskList";

export function TasksTab() {
  return (
    <Page className="tasks">
      <CompactClockBar />
      <ScreenRecordingBannerSlot />
      <RegularizationApprovedBannerSlot />
      <TaskList />
    </Page>
  );
}
