import { defineConfig } from "vitest/config";

// Scenarios against the built page in headless Chromium; one browser at a time.
export default defineConfig({
  test: {
    include: ["tests/browser/**/*.test.ts"],
    environment: "node",
    fileParallelism: false,
    testTimeout: 30000,
    hookTimeout: 60000,
  },
});
