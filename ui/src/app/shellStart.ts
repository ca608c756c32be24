// What the main shell does while it is mounted: the attendance reads, the task reads, and the
// running timer re-read when the window comes back.
import { startAttendanceRefresh } from "../stores/attendanceRefresh";
import { useTaskTimerStore } from "../stores/useTaskTimerStore";

export function startShell(onReady: () => void): () => void {
  const stopAttendance = startAttendanceRefresh(onReady);
  const tasks = () => useTaskTimerStore.getState();
  void tasks()
    .fetchTasks()
    .then(() => tasks().fetchActiveTimer());
  void tasks().fetchEmployees();
  const onWake = () => {
    if (document.visibilityState !== "hidden") void tasks().fetchActiveTimer();
  };
  window.addEventListener("focus", onWake);
  document.addEventListener("visibilitychange", onWake);
  return () => {
    stopAttendance();
    window.removeEventListener("focus", onWake);
    document.removeEventListener("visibilitychange", onWake);
  };
}
