// One lint configuration for every TypeScript workspace; `scripts/run-tests checks` runs it with
// --max-warnings 0, so a warning fails the run as an error does.
import js from "@eslint/js";
import { defineConfig, globalIgnores } from "eslint/config";
import reactHooks from "eslint-plugin-react-hooks";
import globals from "globals";
import tseslint from "typescript-eslint";

export default defineConfig(
  globalIgnores(["**/node_modules/", "dist/", "build/", "build-san/", "build-fuzz/", "e2e/.artifacts/", "server/.data/"]),
  {
    files: ["**/*.{ts,tsx,mjs}"],
    extends: [js.configs.recommended, tseslint.configs.recommended],
    linterOptions: { reportUnusedDisableDirectives: "error" },
    // `const { secret: _, ...rest } = value` is how a field is left out of a copy.
    rules: { "@typescript-eslint/no-unused-vars": ["error", { ignoreRestSiblings: true }] },
  },
  {
    files: ["frontend/src/**/*.{ts,tsx}"],
    extends: [reactHooks.configs.flat.recommended],
    languageOptions: { globals: globals.browser },
  },
  {
    files: ["frontend/*.ts", "{server,e2e,bench}/**/*.{ts,mjs}", "*.mjs"],
    languageOptions: { globals: globals.node },
  },
);
