import { createHash } from "node:crypto";
import { existsSync, mkdirSync, readFileSync, renameSync, writeFileSync } from "node:fs";
import { fileURLToPath, pathToFileURL } from "node:url";
import { threadId } from "node:worker_threads";
import { build, type Plugin } from "esbuild";

// A worker thread gets none of its parent's TypeScript loader, and registering one in each
// thread costs seconds on a loaded machine. So a thread's TypeScript entry is bundled once into
// one module that Node loads as it is; packages stay outside and load from node_modules, which
// is why the module lives under it.
const CACHE = new URL("../../node_modules/.cache/qb-threads/", import.meta.url);

// Each source keeps its own import.meta.url, so the files it names next to it are still found.
const ownUrls: Plugin = {
  name: "own-urls",
  setup(b) {
    b.onLoad({ filter: /\.ts$/ }, (args) => ({
      contents: readFileSync(args.path, "utf8").replaceAll("import.meta.url", JSON.stringify(pathToFileURL(args.path).href)),
      loader: "ts",
    }));
  },
};

const made = new Map<string, Promise<URL>>();

/** The module a worker thread loads for the TypeScript `entry`. */
export function threadModule(entry: URL): Promise<URL> {
  let module = made.get(entry.href);
  if (!module) made.set(entry.href, (module = bundle(entry)));
  return module;
}

async function bundle(entry: URL): Promise<URL> {
  const result = await build({
    entryPoints: [fileURLToPath(entry)],
    bundle: true,
    platform: "node",
    format: "esm",
    target: "node20",
    packages: "external",
    write: false,
    logLevel: "silent",
    plugins: [ownUrls],
  });
  const code = result.outputFiles[0]!.contents;
  // Named by its contents: servers started at once share it, and a changed source makes another.
  const file = new URL(`${createHash("sha256").update(code).digest("hex").slice(0, 20)}.mjs`, CACHE);
  if (!existsSync(file)) {
    mkdirSync(CACHE, { recursive: true });
    const partial = new URL(`${file.pathname.split("/").at(-1)}.${process.pid}-${threadId}.tmp`, CACHE);
    writeFileSync(partial, code);
    renameSync(partial, file);
  }
  return file;
}
