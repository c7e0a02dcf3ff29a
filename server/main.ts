import { loadSettings, SettingsError, startupLines } from "./src/settings.js";
import { startServer } from "./src/server.js";

let settings;
try {
  settings = loadSettings();
} catch (err) {
  if (err instanceof SettingsError) {
    process.stderr.write(`quillBrace server: ${err.message}\n`);
    process.exit(2);
  }
  throw err;
}

const server = await startServer(settings);
process.stdout.write([...startupLines(server.url, settings), ""].join("\n"));

let stopping = false;
const stop = () => {
  if (stopping) return;
  stopping = true;
  server.close().then(() => process.exit(0));
};
process.on("SIGINT", stop);
process.on("SIGTERM", stop);
