// The process tree of a launched program (WebKit's child processes included), read from /proc.
import { readdirSync, readFileSync, readlinkSync } from "node:fs";
import { testHost } from "../../e2e/lib/harness";

export function childrenOf(pid: number): number[] {
  const out: number[] = [];
  let tasks: string[];
  try {
    tasks = readdirSync(`/proc/${pid}/task`);
  } catch {
    return out;
  }
  for (const task of tasks) {
    try {
      for (const child of readFileSync(`/proc/${pid}/task/${task}/children`, "utf8").split(" "))
        if (child.trim()) out.push(Number(child));
    } catch {
      // the task ended meanwhile
    }
  }
  return out;
}

export function processTree(root: number): number[] {
  const seen: number[] = [];
  const queue = [root];
  while (queue.length) {
    const pid = queue.shift()!;
    if (seen.includes(pid)) continue;
    seen.push(pid);
    queue.push(...childrenOf(pid));
  }
  return seen;
}

/** The test host WebDriver started for this launch: its HOME is the launch's own. */
export function shellPid(home: string): number {
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (!readlinkSync(`/proc/${entry}/exe`).startsWith(testHost)) continue;
      if (readFileSync(`/proc/${entry}/environ`, "utf8").split("\0").includes(`HOME=${home}`)) return Number(entry);
    } catch {
      // not ours to read, or gone
    }
  }
  throw new Error(`no ${testHost} process with HOME=${home}`);
}

/** PSS, the share of it in shared memory (WebKit's IPC buffers among them) and the share in
 *  anonymous memory (the heaps: unlike the pages of the libraries, whose share moves with every
 *  other program that maps them, it is the process's own), in kB. */
export function pssKb(pid: number): { pss: number; shmem: number; anon: number } {
  try {
    const text = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
    const field = (name: string) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, "m").exec(text)?.[1] ?? 0);
    return { pss: field("Pss"), shmem: field("Pss_Shmem"), anon: field("Pss_Anon") };
  } catch {
    return { pss: 0, shmem: 0, anon: 0 }; // gone meanwhile
  }
}

/** PSS of the whole tree under `root`, in MB. */
export function treePssMb(root: number): number {
  return processTree(root).reduce((sum, pid) => sum + pssKb(pid).pss, 0) / 1024;
}

/** The anonymous part of it, in MB. */
export function treeAnonMb(root: number): number {
  return processTree(root).reduce((sum, pid) => sum + pssKb(pid).anon, 0) / 1024;
}

function command(pid: number): string {
  try {
    return readFileSync(`/proc/${pid}/comm`, "utf8").trim();
  } catch {
    return "?";
  }
}

/** PSS in MB by process name (the shell's own process as "shell"; "<name> shmem" the shared
 *  memory within it), and the sum over the tree. */
export function sampleTree(root: number): { total: number; parts: Map<string, number> } {
  const parts = new Map<string, number>();
  const add = (name: string, mb: number) => parts.set(name, (parts.get(name) ?? 0) + mb);
  let total = 0;
  for (const pid of processTree(root)) {
    const { pss, shmem } = pssKb(pid);
    const name = pid === root ? "shell" : command(pid);
    add(name, pss / 1024);
    add(`${name} shmem`, shmem / 1024);
    total += pss / 1024;
  }
  return { total, parts };
}

/** The anonymous part of each process's PSS in MB, named as in `sampleTree`. */
export function anonByProcess(root: number): Map<string, number> {
  const parts = new Map<string, number>();
  for (const pid of processTree(root)) {
    const name = pid === root ? "shell" : command(pid);
    parts.set(name, (parts.get(name) ?? 0) + pssKb(pid).anon / 1024);
  }
  return parts;
}
