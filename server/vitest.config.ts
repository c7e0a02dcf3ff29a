import { defineConfig } from "vitest/config";

export default defineConfig({
  test: {
    include: ["test/**/*.test.ts", "src/**/*.test.ts"],
    environment: "node",
    // Password hashing and the server's threads starting in the set-up hooks take seconds on a
    // loaded machine; these guard hangs only.
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
});
