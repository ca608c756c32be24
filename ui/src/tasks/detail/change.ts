// What the task sheet's tabs share: the sheet's one way to change the task on the service. A
// change runs while no other does, shows its refusal in the sheet and reloads the task after it;
// it resolves true when the service took it (undefined when another change was still running).
export type Change = (fn: () => Promise<unknown>, fallback: string, onRefused?: () => void) => Promise<boolean | undefined>;
