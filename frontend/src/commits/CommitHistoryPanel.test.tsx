import { act, cleanup, fireEvent, screen, waitFor, within } from "@testing-library/react";
import type { ComponentType } from "react";
import { Route, useParams } from "react-router";
import { afterEach, describe, expect, it, vi } from "vitest";
import { machineIdOf, standInForTests, type StandIn } from "../testing/standIn";
import { deferred } from "../testing/deferred";
import { createFakeServer, router, showSignedIn, type FakeServer, type LoadedPage } from "../testing/testApp";
import { listItem } from "./testCommits";

vi.mock("../native/platformFetch", () => ({ platformFetch: vi.fn() }));

// The fake server answers what no real server does on cue (failures, answers held back, records
// of odd shapes); the stand-in at the end serves the rest.

let page: LoadedPage | undefined;
afterEach(() => {
  cleanup();
  page?.shell.uninstall();
});

const history = [
  listItem({ id: "c5", versionNo: 98765432109876543210n, message: "Backup found changes", kind: "auto_backup_drift", author: null, committedAt: new Date(Date.now() - 90_000) }),
  listItem({ id: "c4", versionNo: 4n, message: "Migrate project", kind: "migration", reviewer: { id: "u3", displayName: "Mei Lin" } }),
  listItem({ id: "c3", versionNo: 2n, message: "", kind: "manual", component: { id: "comp-hmi", name: "HMI Screens" } }),
  listItem({ id: "c2", versionNo: 1n, kind: "something_new", component: null }),
  listItem({ id: "c1", versionNo: 1n, message: "HMI baseline", component: { id: "comp-hmi", name: "HMI Screens" } }),
];

function historyServer(byKind: (kind: string | undefined) => unknown[] = () => history) {
  return createFakeServer({
    "commit.listByMachine": (input: unknown) => ({ items: byKind((input as { kind?: string }).kind) }),
  });
}

async function showPanel(server: FakeServer | StandIn, machineId = "m1") {
  const loaded = await showSignedIn(
    server,
    () => import("./CommitHistoryPanel"),
    "/history",
    ({ CommitHistoryPanel }) => <Route path="/history" element={<CommitHistoryPanel machineId={machineId} />} />,
  );
  page = loaded;
  return loaded;
}

const listCalls = (server: FakeServer) => server.calls.filter((c) => c.name === "commit.listByMachine").map((c) => c.input);
const button = (name: string) => screen.getByRole("button", { name });
const pressed = (name: string) => button(name).getAttribute("aria-pressed") === "true";

describe("history panel", () => {
  it("shows the empty state, and no error, after a failed first load and its retry", async () => {
    const failing = createFakeServer({ "commit.listByMachine": () => { throw new Error("Machine not found: m1"); } });
    await showPanel(failing);
    expect(await screen.findByText("No commits yet for this machine.", {}, { timeout: 10_000 })).toBeTruthy();
    expect(screen.queryByText(/Machine not found/)).toBeNull();
    expect(listCalls(failing)).toHaveLength(2);
  });

  it("asks nothing without a machine id", async () => {
    const server = historyServer();
    await showPanel(server, "");
    expect(await screen.findByText("No commits yet for this machine.")).toBeTruthy();
    expect(listCalls(server)).toEqual([]);
  });

  it("draws the bar, the lone All chip and five placeholder rows while the first list loads", async () => {
    const gate = deferred();
    const server = createFakeServer({ "commit.listByMachine": async () => (await gate.promise, { items: history }) });
    await showPanel(server);
    await waitFor(() => expect(document.querySelectorAll("[data-placeholder-row]")).toHaveLength(5));
    expect(within(screen.getByRole("group", { name: "Kind filter" })).getAllByRole("button").map((b) => b.textContent)).toEqual([
      "All Types", "Baseline", "Manual", "Auto Backup", "Drift", "Restore", "Migration",
    ]);
    expect(within(screen.getByRole("group", { name: "Component filter" })).getAllByRole("button").map((b) => b.textContent)).toEqual(["All"]);
    expect(pressed("Timeline")).toBe(true);
    gate.resolve();
    expect(await screen.findByText("Migrate project")).toBeTruthy();
    expect(document.querySelectorAll("[data-placeholder-row]")).toHaveLength(0);
    expect(listCalls(server)).toEqual([{ machineId: "m1", limit: 100 }]);
  });

  it("shows the same commits in timeline and table, with every fallback and mark", async () => {
    await showPanel(historyServer());
    await screen.findByText("Migrate project");

    const timeline = screen.getAllByRole("listitem");
    expect(timeline.map((entry) => entry.querySelector("a")!.getAttribute("href"))).toEqual(
      ["/commits/c5", "/commits/c4", "/commits/c3", "/commits/c2", "/commits/c1"],
    );
    const [drift, migration, manual, unknownKind] = timeline;
    expect(drift.textContent).toContain("v98765432109876543210");
    expect(drift.textContent).toContain("— Unknown");
    expect(drift.textContent).toContain("Drift Detected");
    expect(drift.textContent).toContain("Flagged");
    expect(drift.textContent).toContain("1m ago");
    // The first entry would be primary, but drift stays red.
    expect(drift.querySelector("a > span")!.className).toContain("border-red-400");
    expect(migration.querySelector("a > span")!.className).toContain("border-muted");
    expect(migration.textContent).toContain("Review");
    expect(drift.textContent).not.toContain("Review");
    expect(manual.textContent).toContain("No message");
    expect(unknownKind.textContent).toContain("Commit");
    expect(unknownKind.textContent).toContain("—");

    fireEvent.click(button("Table"));
    expect(pressed("Table")).toBe(true);
    const rows = screen.getAllByRole("row").slice(1);
    expect(rows.map((row) => row.querySelector("a")!.getAttribute("href"))).toEqual(
      ["/commits/c5", "/commits/c4", "/commits/c3", "/commits/c2", "/commits/c1"],
    );
    const cells = (row: HTMLElement) => within(row).getAllByRole("cell").map((cell) => cell.textContent);
    expect(cells(rows[0])).toEqual(["v98765432109876543210", "Backup found changes", "Main Program", "Unknown", "Drift Detected", "1m ago"]);
    expect(cells(rows[3])).toEqual(["v1", "Initial baseline", "—", "Jonas Becker", "Commit", "2h ago"]);
    expect(cells(rows[2])[1]).toBe("No message");
    expect(rows[0].className).toContain("bg-red-500/5");
    expect(rows[1].className).not.toContain("bg-red-500/5");
  });

  it("marks the first entry of the timeline in primary when it is no drift", async () => {
    await showPanel(historyServer(() => history.slice(1)));
    await screen.findByText("Migrate project");
    const nodes = screen.getAllByRole("listitem").map((entry) => entry.querySelector("a > span")!.className);
    expect(nodes[0]).toContain("border-primary");
    expect(nodes.slice(1).every((n) => n.includes("border-muted"))).toBe(true);
  });

  it("filters by component in the client, and by kind on the server with its own cache entry", async () => {
    const server = historyServer((kind) => (kind === undefined ? history : history.filter((c) => c.kind === kind)));
    await showPanel(server);
    await screen.findByText("Migrate project");
    const chips = () => within(screen.getByRole("group", { name: "Component filter" })).getAllByRole("button");
    expect(chips().map((c) => c.textContent)).toEqual(["All", "Main Program", "HMI Screens"]);
    // Lanes by first appearance: Main Program blue, HMI Screens emerald.
    expect(chips()[2].style.borderColor).toBe("rgb(16, 185, 129)");

    fireEvent.click(button("HMI Screens"));
    expect(pressed("HMI Screens")).toBe(true);
    expect(pressed("All")).toBe(false);
    expect(chips()[2].style.backgroundColor).toBe("rgb(16, 185, 129)");
    expect(chips()[2].style.color).toBe("rgb(0, 0, 0)"); // white would not read on emerald
    expect(screen.getAllByRole("listitem").map((e) => e.querySelector("a")!.getAttribute("href"))).toEqual(["/commits/c3", "/commits/c1"]);

    // The component filter survives a kind with no commits of that component.
    fireEvent.click(button("Drift"));
    expect(await screen.findByText("No commits match the selected filter.")).toBeTruthy();
    expect(chips().map((c) => c.textContent)).toEqual(["All", "Main Program"]);
    expect(chips().some((c) => c.getAttribute("aria-pressed") === "true")).toBe(false);

    fireEvent.click(button("All"));
    expect(screen.getAllByRole("listitem")).toHaveLength(1);
    fireEvent.click(button("Main Program"));
    fireEvent.click(button("Main Program"));
    expect(pressed("All")).toBe(true);

    // "All Types" comes from the cache: no further request.
    fireEvent.click(button("All Types"));
    expect(await screen.findByText("Migrate project")).toBeTruthy();
    expect(listCalls(server)).toEqual([
      { machineId: "m1", limit: 100 },
      { machineId: "m1", limit: 100, kind: "auto_backup_drift" },
    ]);
  });

  it("starts afresh on another machine, even one whose list is cached", async () => {
    const other = [listItem({ id: "d1", message: "Welder baseline", component: { id: "comp-weld", name: "Weld Program" } })];
    const server = createFakeServer({
      "commit.listByMachine": (input: unknown) => {
        const { machineId, kind } = input as { machineId: string; kind?: string };
        const items = machineId === "m2" ? other : history;
        return { items: kind === undefined ? items : items.filter((c) => c.kind === kind) };
      },
    });
    const PanelOfRoute = ({ Panel }: { Panel: ComponentType<{ machineId: string }> }) => <Panel machineId={useParams().machineId ?? ""} />;
    page = await showSignedIn(server, () => import("./CommitHistoryPanel"), "/machines/m2", ({ CommitHistoryPanel }) => (
      <Route path="/machines/:machineId" element={<PanelOfRoute Panel={CommitHistoryPanel} />} />
    ));
    await screen.findByText("Welder baseline");

    act(() => router.navigate!("/machines/m1"));
    await screen.findByText("Migrate project");
    fireEvent.click(button("Table"));
    fireEvent.click(button("HMI Screens"));
    fireEvent.click(button("Baseline"));
    expect(await screen.findByText("HMI baseline")).toBeTruthy();

    act(() => router.navigate!("/machines/m2"));
    expect(await screen.findByText("Welder baseline")).toBeTruthy();
    expect([pressed("Timeline"), pressed("All Types"), pressed("All"), pressed("Weld Program")]).toEqual([true, true, true, false]);
    expect(screen.getAllByRole("listitem")).toHaveLength(1);
    expect(listCalls(server)).toEqual([
      { machineId: "m2", limit: 100 },
      { machineId: "m1", limit: 100 },
      { machineId: "m1", limit: 100, kind: "baseline" },
    ]);
  });
});

describe("on the stand-in server", () => {
  const standIn = standInForTests({ demo: true });

  it("shows only the empty state for a machine without commits", async () => {
    const { machineId } = await standIn.mutate<{ machineId: string }>("catalog.createImportTarget", { machineName: "Bare Press", deviceKind: "plc" });
    await showPanel(standIn, machineId);
    expect(await screen.findByText("No commits yet for this machine.", {}, { timeout: 10_000 })).toBeTruthy();
    expect(screen.queryByRole("button")).toBeNull();
  });

  it("keeps the bar for a kind whose list is empty", async () => {
    await showPanel(standIn, await machineIdOf(standIn, "SR-14"));
    await screen.findByText("Initial baseline from commissioning");
    fireEvent.click(button("Restore"));
    expect(await screen.findByText("No commits match the selected filter.")).toBeTruthy();
    expect(pressed("Restore")).toBe(true);
    expect(button("Timeline")).toBeTruthy();
  });
});
