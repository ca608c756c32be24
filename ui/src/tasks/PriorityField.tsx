import { PRIORITIES, priorityLabel } from "./taskLogic";

export function PriorityField({ value, onChange }: { value: string; onChange(value: string): void }) {
  return (
    <label>
      Priority
      <select value={value} onChange={(e) => onChange(e.target.value)}>
        {PRIORITIES.map((p) => (
          <option key={p} value={p}>
            {priorityLabel(p)}
          </option>
        ))}
      </select>
    </label>
  );
}
