import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";
import { fileURLToPath } from "node:url";

// Build settings that must agree with the shell's permission set and policy live in one place.
import { buildSettings } from "./build-settings";

export default defineConfig({
  plugins: [react(), tailwindcss()],
  root: fileURLToPath(new URL(".", import.meta.url)),
  base: "/",
  define: {
    __QB_DEFAULT_API_BASE_URL__: JSON.stringify(buildSettings.defaultApiBaseUrl),
    __QB_DEV_SERVER_URL__: JSON.stringify(buildSettings.devServerUrl),
    __QB_DEMO_USERS__: JSON.stringify(buildSettings.demoUsers),
    __QB_DEMO_PASSWORD__: JSON.stringify(buildSettings.demoPassword),
  },
  build: {
    outDir: fileURLToPath(new URL("../dist", import.meta.url)),
    emptyOutDir: true,
    // The page must not carry inline scripts: the policy admits scripts by digest only.
    modulePreload: false,
    assetsInlineLimit: 0,
    cssCodeSplit: false,
  },
  // The line-diff worker is a file of its own in assets/, loaded from the page's origin.
  worker: { format: "es" },
  server: { port: 1420, strictPort: true },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
    globalSetup: ["src/testing/standInServer.setup.ts"],
    setupFiles: ["src/testSetup.ts"],
    // A loaded machine (parallel builds) can take seconds to render a page; this guards hangs only.
    testTimeout: 20_000,
    hookTimeout: 20_000,
  },
});
