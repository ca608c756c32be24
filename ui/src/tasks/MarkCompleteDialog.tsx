import { useState } from "react";
import { Dialog } from "../components/Dialog";
import { asText } from "../lib/json";
import type { Task } from "./taskLogic";

export function MarkCompleteDialog({ task, running, onCancel, onConfirm }: { task: Task; running: boolean; onCancel(): void; onConfirm(): Promise<void> }) {
  const [working, setWorking] = useState(false);
  return (
    <Dialog title="Mark this task complete?" onEscape={onCancel}>
      <p className="strong">{asText(task.title) || "—"}</p>
      <ul className="points">
        {running && <li>The running timer stops. The time tracked so far is saved.</li>}
        {task.is_project_task !== true && <li>If completions are approved in your organisation, it goes to your approver first.</li>}
      </ul>
      <div className="dialog-actions">
        <button type="button" onClick={onCancel}>
          Cancel
        </button>
        <button
          type="button"
          className="primary"
          data-autofocus
          disabled={working}
          onClick={() => {
            setWorking(true);
            void onConfirm().finally(() => setWorking(false));
          }}
        >
          {working ? "Marking…" : "Mark complete"}
        </button>
      </div>
    </Dialog>
  );
}
