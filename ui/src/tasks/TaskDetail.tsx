export function TaskDetail(_props: { taskKey: string; onClose(): void }) {
  return null;
}
