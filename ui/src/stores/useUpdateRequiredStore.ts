import { create } from "zustand";
import { onSessionEnd } from "../lib/session";

export interface UpdateRequirement {
  minVersion: string;
  currentVersion: string;
  message: string;
}

export interface UpdateRequiredState {
  required: UpdateRequirement | null;
  setRequired(required: UpdateRequirement): void;
  clear(): void;
}

export const useUpdateRequiredStore = create<UpdateRequiredState>()((set) => ({
  required: null,
  setRequired: (required) => set({ required }),
  clear: () => set({ required: null }),
}));

// Only a sign-out clears the requirement: it outlives an expired or a dropped session.
onSessionEnd("updateRequired", (reason) => {
  if (reason === "sign-out") useUpdateRequiredStore.getState().clear();
});
