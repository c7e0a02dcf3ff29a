import { mergeConfig } from "vite";
import base from "./vite.config";
export default mergeConfig(base, { resolve: { alias: [{ find: /^\.\.\/native\/platformFetch$/, replacement: "/tmp/qbtrial/platformFetch.ts" }] } });
