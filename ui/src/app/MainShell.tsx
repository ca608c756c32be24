import { useEffect, useState } from "react";
import { Spinner } from "../components/Spinner";
import { windowSetAlwaysOnTop } from "../native/plugins";
import { canManageBiometrics, useAuthStore } from "../stores/useAuthStore";
import { useTabStore, type Tab } from "../stores/useTabStore";
import { useTaskTimerStore } from "../stores/useTaskTimerStore";
import { useWindowModeStore } from "../stores/useWindowModeStore";
import { HomeScreen } from "../screens/Home/HomeScreen";
import { ProfileTab } from "../screens/Profile/ProfileTab";
import { RegulariseTab } from "../screens/Regularise/RegulariseTab";
import { Header } from "./Header";
import { MiniTimer } from "./MiniTimer";
import { startShell } from "./shellStart";
import { chunkScreen } from "./chunkScreen";
import { TrackingRoot } from "../tracking/TrackingRoot";
import { RecordRequests } from "../record/RecordRequests";
import { useRecordScreenStore } from "../record/useRecordScreenStore";
import { BiometricScreenSlot, BlockingEnforcerSlot, RegularisationAlertSlot, useBiometricScreenStore } from "./slots";
import { useAutomaticWindowMode } from "./useAutomaticWindowMode";
import { useClockedInLayout } from "./useClockedInLayout";
import { FULL_SIZE, placeWindow } from "./windowMode";
import "./shell.css";

// Screens load when first opened: home, where the day is spent, does not carry them.
const TasksTab = chunkScreen(() => import("../screens/Tasks/TasksTab").then((m) => m.TasksTab));
const WeekTab = chunkScreen(() => import("../screens/Week/WeekTab").then((m) => m.WeekTab));
const RecordScreen = chunkScreen(() => import("../record/RecordScreen").then((m) => m.RecordScreen));

const TABS: { tab: Tab; label: string }[] = [
  { tab: "tasks", label: "Tasks" },
  { tab: "regularise", label: "Regularise" },
  { tab: "week", label: "Week" },
  { tab: "profile", label: "Profile" },
];

function TabContent({ tab }: { tab: Tab }) {
  if (tab === "regularise") return <RegulariseTab />;
  if (tab === "week") return <WeekTab />;
  if (tab === "profile") return <ProfileTab />;
  return <TasksTab />;
}

function TabBar() {
  const { tab, setTab } = useTabStore();
  return (
    <nav aria-label="Sections">
      <div className="tab-bar" role="tablist">
        {TABS.map((t) => (
          <button key={t.tab} type="button" role="tab" aria-selected={tab === t.tab} className={tab === t.tab ? "active" : ""} onClick={() => setTab(t.tab)}>
            {t.label}
          </button>
        ))}
      </div>
    </nav>
  );
}

// Mounted for the whole signed-in session, whatever the window shows.
function Workers() {
  return (
    <>
      <TrackingRoot />
      <BlockingEnforcerSlot />
      <RegularisationAlertSlot />
      <RecordRequests />
    </>
  );
}

export function MainShell() {
  const [ready, setReady] = useState(false);
  const layout = useClockedInLayout();
  const tab = useTabStore((s) => s.tab);
  const timerRunning = useTaskTimerStore((s) => s.activeTaskId !== null);
  const mini = useWindowModeStore((s) => s.mini);
  const user = useAuthStore((s) => s.user);
  const biometricOpen = useBiometricScreenStore((s) => s.open);
  const closeBiometrics = useBiometricScreenStore((s) => s.setOpen);
  const recordOpen = useRecordScreenStore((s) => s.open);

  useEffect(() => startShell(() => setReady(true)), []);
  useEffect(() => void placeWindow(FULL_SIZE), []);
  useEffect(() => {
    if (timerRunning) windowSetAlwaysOnTop(true).catch((err: unknown) => console.warn("[Shell] always on top:", err));
  }, [timerRunning]);
  useAutomaticWindowMode(layout);

  let body;
  if (!ready) {
    body = (
      <div className="center-screen">
        <Spinner />
      </div>
    );
  } else if (mini && timerRunning) {
    body = <MiniTimer />;
  } else if (recordOpen) {
    body = (
      <div className="shell">
        <main className="content">
          <RecordScreen onBack={() => useRecordScreenStore.getState().setOpen(false)} />
        </main>
      </div>
    );
  } else if (biometricOpen && canManageBiometrics(user)) {
    body = (
      <div className="shell">
        <main className="content">
          <BiometricScreenSlot onBack={() => closeBiometrics(false)} />
        </main>
      </div>
    );
  } else {
    body = (
      <div className="shell">
        <Header />
        <main className="content">{layout ? <TabContent tab={tab} /> : <HomeScreen />}</main>
        {layout && <TabBar />}
      </div>
    );
  }
  return (
    <>
      {body}
      <Workers />
    </>
  );
}
