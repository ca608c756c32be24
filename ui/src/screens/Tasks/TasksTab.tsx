import { Page } from "../../components/Page";
import { CompactClockBar } from "../Home/CompactClockBar";
import { RegularizationApprovedBannerSlot, ScreenRecordingBannerSlot } from "../../app/slots";
import { TaskList } from "../../tasks/TaskList";

export function TasksTab() {
  return (
    <Page className="tasks">
      {/* The list is the whole tab: its heading is for screen readers, the tab bar names it. */}
      <h1 className="visually-hidden">Tasks</h1>
      <CompactClockBar />
      <ScreenRecordingBannerSlot />
      <RegularizationApprovedBannerSlot />
      <TaskList />
    </Page>
  );
}
