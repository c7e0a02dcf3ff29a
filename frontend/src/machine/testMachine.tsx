// Test helpers: the machine page, signed in, over the fake shell's data directory and the fake server.
// Test files must mock "../native/platformFetch" with `vi.fn()`.
import { cleanup } from "@testing-library/react";
import { Route } from "react-router";
import { vi } from "vitest";
import { isStandIn, type StandIn } from "../testing/standIn";
import { createFakeServer, loadSignedIn, olivia, renderSignedIn, router, type FakeServer, type LoadedPage } from "../testing/testApp";
import type { FakeShell } from "../testing/fakeShell";

export const ravi = { id: "u2", displayName: "Ravi Reviewer" };

export const machineId = "m1";
export const mainId = "3f2a9c1e-7b4d-4e8a-9c0f-1a2b3c4d5e6f";
export const safetyId = "8d1e2f3a-4b5c-4d6e-8f70-112233445566";

/** A procedure's answer for its input; a thrown error answers that call with an RPC error. */
export type Handler = (input: unknown) => unknown | Promise<unknown>;

export interface FakeRpc {
  /** Every call with its input's payload envelope as sent. */
  calls: { name: string; input: unknown; envelope: { json: unknown; meta?: unknown } }[];
  count(name: string): number;
}

export function machineDetail(name = "Framing Station FS-10") {
  return {
    id: machineId,
    name,
    code: "FS-10",
    cell: { name: "Framing Cell", line: { name: "Body in White 1", plant: { name: "Munich Body Plant" } } },
    devices: [
      { id: "d1", kind: "plc", vendor: "Aldermark", model: "Quill 44F", ipAddress: "10.10.1.10" },
      { id: "d2", kind: "robot", vendor: null, model: null, ipAddress: null },
    ],
  };
}

export function component(id: string, name: string, extra: Record<string, unknown> = {}) {
  return {
    id,
    name,
    kind: "plc_program",
    device: { id: "d1", kind: "plc", machine: { id: machineId } },
    headCommit: { versionNo: 3n },
    lockUser: null,
    ...extra,
  };
}

export function defaultHandlers(): Record<string, Handler> {
  return {
    "catalog.getMachine": () => machineDetail(),
    "component.list": () => [
      component(mainId, "Main Program", { lockUser: { id: olivia.id, displayName: "Olivia Operator" } }),
      component(safetyId, "Safety Library", { headCommit: null }),
    ],
    "component.checkout": () => ({ componentId: mainId }),
    "component.checkin": () => ({ commitId: "c9", versionNo: 4n }),
    "cr.listByMachine": () => [
      { id: "cr-open-0001", externalId: "CR-2025-101", title: "Add light-curtain muting" },
      { id: "abcdef12-3456-7890-abcd-ef1234567890", externalId: null, title: "Replace worn sensor" },
    ],
    "catalog.listReviewers": () => [{ ...ravi, email: "reviewer@quillbrace.example" }],
  };
}

export interface ShownMachine {
  page: LoadedPage;
  server: FakeServer | StandIn;
  /** The page's fake shell, by the name of what these tests use it for. */
  disk: FakeShell;
  rpc: FakeRpc;
  /** The router's navigation, once the page has drawn. */
  navigate(to: string): void;
}

/** The machine page at `path`, signed in as Olivia, on the fake server with `handlers` or on a stand-in. */
export async function showMachine(handlers: Record<string, Handler> | StandIn = defaultHandlers(), path = `/machines/${machineId}`) {
  const server = isStandIn(handlers) ? handlers : createFakeServer(handlers);
  const page = await loadSignedIn(server);
  const disk = page.shell;
  const calls = isStandIn(server) ? page.traffic.calls : server.calls;
  const rpc: FakeRpc = {
    calls: calls as FakeRpc["calls"],
    count: (name) => calls.filter((c) => c.name === name).length,
  };
  const { MachinePage } = await import("./MachinePage");
  const { Toaster, toast } = await import("sonner");
  toast.dismiss(); // the toast store outlives a test; a new toast area would show old toasts again
  renderSignedIn(page, path, {
    routes: <Route path="/machines/:id" element={<MachinePage />} />,
    beside: <Toaster duration={60_000} visibleToasts={10} />,
  });
  const shown: ShownMachine = { page, server, disk, rpc, navigate: (to) => void router.navigate!(to) };
  shownPages.push(shown);
  return shown;
}

/** Stops a shown page's fakes. */
export function hideMachine(shown: ShownMachine | undefined) {
  shown?.page.shell.uninstall();
}

const shownPages: ShownMachine[] = [];

/** The end of each test: its pages and their fakes gone, the timers and spies it changed restored. */
export function endMachineTest() {
  cleanup();
  for (const shown of shownPages.splice(0)) hideMachine(shown);
  vi.useRealTimers();
  vi.restoreAllMocks();
}
