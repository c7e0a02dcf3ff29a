import { defineConfig } from "vitest/config";

export default defineConfig({
  test: {
    include: ["test/**/*.test.ts", "src/**/*.test.ts"],
    environment: "node",
    // Password hashing in the set-up hooks takes seconds on a loaded machine; these guard hangs only.
    testTimeout: 30_000,
    hookTimeout: 30_000,
  },
});
