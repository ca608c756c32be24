export function CreateTaskForm(_props: { initialTitle: string; onClose(): void }) {
  return null;
}
