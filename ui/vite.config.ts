import { fileURLToPath } from "node:url";
import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

export default defineConfig(({ mode }) => ({
  plugins: [react()],
  // The shell serves the bundle from its own scheme; relative asset paths keep it portable.
  base: "./",
  resolve: {
    // React's API from Preact; each entry also covers its subpaths (react/jsx-runtime, react-dom/client).
    alias: { react: "preact/compat", "react-dom": "preact/compat" },
    // Vitest resolves packages with Node's conditions, which pick lucide-react's CommonJS build, whose
    // require("react") no alias reaches; "module" picks its ES build, as the bundle does.
    conditions: mode === "test" ? ["module"] : undefined,
  },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    sourcemap: false,
    // ASCII only: one character outside Latin-1 makes WebKit hold the whole script as UTF-16.
    rolldownOptions: { output: { charset: "ascii" } },
  },
  server: { host: "127.0.0.1", port: 5180, strictPort: true },
  test: {
    environment: "jsdom",
    alias: [
      { find: /^react$/, replacement: fileURLToPath(new URL("src/test/react.ts", import.meta.url)) },
      { find: "@testing-library/react", replacement: fileURLToPath(new URL("src/test/testingLibrary.ts", import.meta.url)) },
    ],
    server: { deps: { inline: [/@testing-library/, /zustand/, /lucide-react/] } },
    globals: true,
    include: ["src/**/*.test.{ts,tsx}"],
    // A fixed zone away from UTC keeps local-time rules honest.
    env: { TZ: "America/New_York" },
    setupFiles: ["src/test/installBridge.ts", "src/test/setup.ts"],
  },
}));
