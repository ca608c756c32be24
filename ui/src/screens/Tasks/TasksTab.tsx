import { CompactClockBar } from "../Home/CompactClockBar";
import { RegularizationApprovedBannerSlot, ScreenRecordingBannerSlot } from "../../app/slots";
import { TaskList } from "../../tasks/TaskList";

export function TasksTab() {
  return (
    <div className="screen tasks">
      <CompactClockBar />
      <ScreenRecordingBannerSlot />
      <RegularizationApprovedBannerSlot />
      <TaskList />
    </div>
  );
}
