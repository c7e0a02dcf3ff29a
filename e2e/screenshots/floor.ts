// Screenshots of the factory floor and the import dialog in the real window, both themes:
//   make build
//   unshare -n sh -c 'ip link set lo up && scripts/with-session node_modules/.bin/tsx e2e/screenshots/floor.ts [out-dir] [--width=<pixels>]'
// Writes floor-<view>-<theme>.png and dialog-<step>-<theme>.png into out-dir (default: e2e/.artifacts/screenshots/floor, ignored by git).
// (port 3000 is the permission set's development server, hence the private network namespace).
// A small relay on port 3000 in front of the stand-in server holds the upload until released,
// so that the dialog's "uploading" step stays on screen long enough to be taken.
import { execFileSync } from "node:child_process";
import { randomBytes } from "node:crypto";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { createServer, request, type IncomingMessage, type ServerResponse } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startServer, type RunningServer } from "../../server/src/server";
import { chooseInNativeDialog, clickButton, waitForText } from "../lib/floor";
import { signIn } from "../lib/demo";
import { launch, removeHome, type Launch } from "../lib/harness";
import { fitWindow, screenshotFolder } from "../lib/screenshots";

const outDir = screenshotFolder("floor");
const UPLOAD_LIMIT = 100 * 1024;

let releaseUpload: (() => void) | undefined;
let holdUploads = false;

function relay(target: RunningServer) {
  return createServer((req: IncomingMessage, res: ServerResponse) => {
    const forward = () => {
      const upstream = request(
        { host: "127.0.0.1", port: target.port, path: req.url, method: req.method, headers: req.headers },
        (answer) => {
          res.writeHead(answer.statusCode ?? 502, answer.headers);
          answer.pipe(res);
        },
      );
      upstream.on("error", () => res.destroy());
      req.pipe(upstream);
    };
    if (holdUploads && req.url?.startsWith("/api/agent/sync")) {
      req.pause();
      releaseUpload = () => {
        req.resume();
        forward();
      };
    } else forward();
  });
}

// Taken from the X server, as a user sees the window (WebDriver's screenshot does not answer
// under Xvfb).
async function shot(name: string) {
  // Let transitions and the spinner settle into a frame.
  await new Promise((r) => setTimeout(r, 400));
  const window = execFileSync("xdotool", ["search", "--onlyvisible", "--name", "^quillBrace$"], { encoding: "utf8" }).trim().split("\n")[0];
  execFileSync("import", ["-window", window, join(outDir, `${name}.png`)]);
  console.log(`wrote ${name}.png`);
}

async function setTheme(app: Launch, theme: "light" | "dark") {
  const dark = await app.session.execute<boolean>("return document.documentElement.classList.contains('dark')");
  if (dark !== (theme === "dark")) await app.session.click(`button[title="Switch to ${theme} mode"]`);
}

function writeFolder(root: string, files: Record<string, Buffer | string>) {
  for (const [name, bytes] of Object.entries(files)) {
    mkdirSync(join(root, name, ".."), { recursive: true });
    writeFileSync(join(root, name), bytes);
  }
}

async function pickFolder(app: Launch, folder: string, expected: string) {
  await app.session.click("#import-folder");
  chooseInNativeDialog("Select Project Folder", folder);
  await waitForText(app.session, (text) => text.includes(expected), "[role=dialog]");
}

async function session(run: (app: Launch) => Promise<void>) {
  const dataDir = mkdtempSync(join(tmpdir(), "qb-shots-"));
  const server = await startServer({ host: "127.0.0.1", port: 0, dataDir, uploadLimitBytes: UPLOAD_LIMIT, log: () => {} });
  const front = relay(server);
  await new Promise<void>((r) => front.listen(3000, "127.0.0.1", r));
  const app = await launch();
  try {
    await signIn(app.session);
    await fitWindow(app.session);
    await waitForText(app.session, (text) => text.includes("No machines yet"));
    await run(app);
  } finally {
    await app.stop();
    removeHome(app.home);
    await new Promise((r) => front.close(r));
    await server.close();
    rmSync(dataDir, { recursive: true, force: true });
  }
}


// The empty floor and the dialog's four steps.
await session(async (app) => {
  await shot("floor-empty-light");
  await setTheme(app, "dark");
  await shot("floor-empty-dark");
  await setTheme(app, "light");

  const small = join(app.home, "projects", "M01-AirbagWelder");
  writeFolder(small, { "main.st": "PROGRAM Main END_PROGRAM", "src/io/map.xml": "<map/>", "hmi/screen 1.xml": "<s/>" });

  await clickButton(app.session, "Import Project Folder");
  await waitForText(app.session, (text) => text.includes("Choose folder..."), "[role=dialog]");
  await shot("dialog-empty-light");
  await pickFolder(app, small, "M01-AirbagWelder — 3 files");
  await shot("dialog-select-light");
  holdUploads = true;
  await clickButton(app.session, "Import 3 files");
  await waitForText(app.session, (text) => text.includes("Uploading 3 files..."), "[role=dialog]");
  await shot("dialog-uploading-light");
  holdUploads = false;
  releaseUpload?.();
  await waitForText(app.session, (text) => text.includes("Import complete"), "[role=dialog]", 30_000);
  await waitForText(app.session, (text) => text.includes("1 machines across 1 plants"));
  await shot("dialog-done-light");
  await clickButton(app.session, "Done");
  await shot("floor-after-import-light");
});

await session(async (app) => {
  await setTheme(app, "dark");
  const big = join(app.home, "projects", "Big Project");
  writeFolder(big, { "firmware.bin": randomBytes(UPLOAD_LIMIT * 2) });
  await clickButton(app.session, "Import Project Folder");
  await waitForText(app.session, (text) => text.includes("Choose folder..."), "[role=dialog]");
  await pickFolder(app, big, "Big Project — 1 files");
  await shot("dialog-select-dark");
  await clickButton(app.session, "Import 1 files");
  await waitForText(app.session, (text) => text.includes("Try again"), "[role=dialog]", 30_000);
  await shot("dialog-error-dark");
});

// The demo dataset: a floor with drift, in both themes.
await session(async (app) => {
  await clickButton(app.session, "Pull Demo Data");
  await waitForText(app.session, (text) => text.includes("with unacknowledged drift"));
  await shot("floor-demo-light");
  await setTheme(app, "dark");
  await shot("floor-demo-dark");
  await app.session.execute("document.querySelector('main').scrollTop = 10000");
  await shot("floor-demo-dark-scrolled");
});

console.log(`screenshots in ${outDir}`);
