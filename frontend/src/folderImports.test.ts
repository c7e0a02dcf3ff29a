// The folders under src/ are the front end's layers: a feature may use shared/, auth/, native/
// and another feature, but two folders never import each other, not even through a third one.
// Otherwise one folder cannot be read, tested or moved without the other. testing/ holds the
// page tests' harness, which loads every layer; it is the one folder left out as an importer.
import { readdirSync, readFileSync } from "node:fs";
import { dirname, join, normalize, relative, sep } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";

const root = dirname(fileURLToPath(import.meta.url));
const harness = "testing";

/** Every module specifier a source text names: static and dynamic imports, re-exports, mocks. */
export function specifiersOf(text: string): string[] {
  const found: string[] = [];
  const patterns = [/\bfrom\s*["']([^"']+)["']/g, /\bimport\s*\(\s*["']([^"']+)["']/g, /^\s*import\s*["']([^"']+)["']/gm, /\bvi\.mock\(\s*["']([^"']+)["']/g];
  for (const pattern of patterns) for (const match of text.matchAll(pattern)) found.push(match[1]);
  return found;
}

export interface FolderImport {
  from: string;
  to: string;
  /** The importing file, relative to src/. */
  file: string;
}

/** The imports that cross from one folder of src/ to another; files at the top of src/ belong to none. */
export function folderImports(files: { path: string; text: string }[]): FolderImport[] {
  const edges: FolderImport[] = [];
  for (const { path, text } of files) {
    const from = path.split("/")[0];
    if (!path.includes("/") || from === harness) continue;
    for (const specifier of specifiersOf(text)) {
      if (!specifier.startsWith(".")) continue;
      const target = normalize(join(dirname(path), specifier)).split(sep).join("/");
      const to = target.split("/")[0];
      if (target.startsWith("..") || !target.includes("/") || to === from) continue;
      edges.push({ from, to, file: path });
    }
  }
  return edges;
}

/** The first loop among the folders, as the folders in order with the file behind each step; null when there is none. */
export function firstLoop(edges: FolderImport[]): string[] | null {
  const next = new Map<string, Map<string, string>>();
  for (const edge of edges) {
    if (!next.has(edge.from)) next.set(edge.from, new Map());
    const targets = next.get(edge.from)!;
    if (!targets.has(edge.to)) targets.set(edge.to, edge.file);
  }
  const done = new Set<string>();
  const path: string[] = [];
  const via: string[] = [];
  function visit(folder: string): string[] | null {
    const at = path.indexOf(folder);
    if (at >= 0) return path.slice(at).map((f, i) => `${f} (${via[at + i]})`).concat(folder);
    if (done.has(folder)) return null;
    path.push(folder);
    for (const [to, file] of [...(next.get(folder) ?? [])].sort()) {
      via.push(file);
      const loop = visit(to);
      via.pop();
      if (loop) return loop;
    }
    path.pop();
    done.add(folder);
    return null;
  }
  for (const folder of [...next.keys()].sort()) {
    const loop = visit(folder);
    if (loop) return loop;
  }
  return null;
}

function sourceFiles(folder: string): { path: string; text: string }[] {
  return readdirSync(folder, { withFileTypes: true, recursive: true })
    .filter((entry) => entry.isFile() && /\.(ts|tsx)$/.test(entry.name))
    .map((entry) => {
      const full = join(entry.parentPath, entry.name);
      return { path: relative(root, full).split(sep).join("/"), text: readFileSync(full, "utf8") };
    });
}

describe("folder imports", () => {
  it("run one way only between the folders of src/", () => {
    const edges = folderImports(sourceFiles(root));
    expect(edges.length).toBeGreaterThan(0); // the walk found the tree
    expect(firstLoop(edges)).toBeNull();
  });

  it.each([
    ["a two-way pair", { "app/Sidebar.tsx": "../floor/catalog", "floor/Dialog.tsx": "../app/ModalFrame" }, ["app (app/Sidebar.tsx)", "floor (floor/Dialog.tsx)", "app"]],
    [
      "a loop through a third folder",
      { "commits/Page.tsx": "../shared/x", "machine/Page.tsx": "../commits/Page", "shared/x.ts": "../machine/records" },
      ["commits (commits/Page.tsx)", "shared (shared/x.ts)", "machine (machine/Page.tsx)", "commits"],
    ],
    ["a dynamic import back", { "app/App.tsx": "../auth/Gate", "auth/Gate.tsx": "../app/App" }, ["app (app/App.tsx)", "auth (auth/Gate.tsx)", "app"]],
    ["imports in one direction", { "app/App.tsx": "../auth/Gate", "auth/Gate.tsx": "../native/fs", "shared/A.tsx": "./B" }, null],
    ["the harness loading every layer", { "testing/page.tsx": "../app/App", "app/App.test.tsx": "../testing/page" }, null],
  ])("finds %s", (_, imports: Record<string, string>, loop) => {
    const files = Object.entries(imports).map(([path, target]) => ({
      path,
      text: path.startsWith("auth/") || path.startsWith("testing/") ? `const m = await import("${target}");` : `import { x } from "${target}";`,
    }));
    expect(firstLoop(folderImports(files))).toEqual(loop);
  });

  it("reads every way a module names another", () => {
    const text = [
      'import type { A } from "./a";',
      'import "./styles.css";',
      'export { b } from "../b";',
      'const c = await import("../c");',
      'vi.mock("../native/d", () => ({}));',
      'const s = "from here";',
    ].join("\n");
    expect(specifiersOf(text).sort()).toEqual(["../b", "../c", "../native/d", "./a", "./styles.css"]);
  });
});
