import { create } from "zustand";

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
