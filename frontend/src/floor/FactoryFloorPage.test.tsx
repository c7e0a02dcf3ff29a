import { act, cleanup, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { deferred } from "../testing/deferred";
import { cell, createFakeServer, line, machinesOf, plant, type LoadedPage } from "../testing/testApp";
import { standInForTests } from "../testing/standIn";
import { machineStatusBadgeColours } from "./MachineStatusBadge";
import { floor, showFloor } from "./testFloor";

vi.mock("../native/platformFetch", () => ({ platformFetch: vi.fn() }));

let page: LoadedPage | undefined;

afterEach(() => {
  vi.useRealTimers();
  cleanup();
  page?.shell.uninstall();
  localStorage.clear();
  document.documentElement.className = "";
});

const failing = () => {
  throw new Error("Database is down");
};

const header = () => within(floor()).getByText(/machines across/).textContent;
const tile = (label: string) => within(floor()).getByRole("group", { name: label });
const tileNumber = (label: string) => within(tile(label)).getByText(/^\d+$/);
const banner = () => within(floor()).queryByText(/with unacknowledged drift$/);
const sections = () => within(floor()).queryAllByRole("region").map((section) => section.getAttribute("aria-label"));
const cards = () => within(floor()).queryAllByRole("link");
const emptyState = () => within(floor()).queryByRole("heading", { name: "No machines yet" });

/** The empty state with its hint, and nothing else: no banner, tiles, sections or error. */
function expectOnlyEmptyState() {
  expect(emptyState()).toBeTruthy();
  expect(within(floor()).getByText("Pull the demo dataset or import a project folder from your local PLC/HMI environment.")).toBeTruthy();
  expect(banner()).toBeNull();
  expect(within(floor()).queryByRole("group")).toBeNull();
  expect(sections()).toEqual([]);
  expect(within(floor()).queryByText(/error|Database/i)).toBeNull();
}

// Two plants: P1 spreads four machines over two lines and three cells (one of them empty);
// P2 holds one machine; P0 holds none.
function catalog() {
  return [
    plant("P0", [line("P0-A", []), line("P0-B", [cell([])])]),
    plant("P1", [
      line("A", [cell(machinesOf("a", 2)), cell([])]),
      line("B", [cell(machinesOf("b", 1)), cell(machinesOf("c", 1, "maintenance"))]),
    ]),
    plant("P2", [line("C", [cell(machinesOf("d", 1, "retired"))])]),
  ];
}

// The fake server below answers what no real server does on cue: failed lists, records of odd
// shapes, answers held back; the stand-in at the end serves the rest.
describe("derived values", () => {
  it.each([
    ["a failed plant list", failing, [], "0 machines across 0 plants"],
    ["plants without machines", [plant("X", []), plant("Y", [line("L", [cell([])])])], [], "0 machines across 2 plants"],
  ])("%s shows the empty state and nothing else", async (_, plants, machines, text) => {
    const server = createFakeServer({ "catalog.listPlants": plants, "catalog.listMachines": machines });
    page = await showFloor(server);
    await waitFor(() => expect(header()).toBe(text), { timeout: 5000 });
    expectOnlyEmptyState();
  });

  it.each([
    // drift flags of the flat list, banner, drifted, clean
    ["none", [{ id: "a-m1", hasDrift: false }, { id: "a-m2" }], null, 0, 5],
    ["one", [{ id: "b-m1", hasDrift: true }], "1 machine with unacknowledged drift", 1, 4],
    ["two", [{ id: "a-m2", hasDrift: true }, { id: "d-m1", hasDrift: true }], "2 machines with unacknowledged drift", 2, 3],
    ["only outside the tree", [{ id: "gone", hasDrift: true }], null, 0, 5],
    ["a failed list", failing, null, 0, 5],
  ])("drift flags %s: banner, tiles and marked cards", async (_, machines, bannerText, drifted, clean) => {
    const server = createFakeServer({ "catalog.listPlants": catalog(), "catalog.listMachines": machines });
    page = await showFloor(server);
    await waitFor(() => expect(header()).toBe("5 machines across 3 plants"));
    if (typeof machines === "function") await waitFor(() => expect(server.batches.length).toBe(2), { timeout: 5000 });
    else await waitFor(() => expect(within(floor()).queryAllByText("Drift")).toHaveLength(drifted));

    expect(banner()?.textContent ?? null).toBe(bannerText);
    expect(tileNumber("Machines").textContent).toBe("5");
    expect(tileNumber("Drifted").textContent).toBe(String(drifted));
    expect(tileNumber("Clean").textContent).toBe(String(clean));
    expect(within(floor()).queryAllByText("Drift detected — needs acknowledgement")).toHaveLength(drifted);
    expect(emptyState()).toBeNull();

    // The drifted tile takes the banner's red only while something drifts.
    const drifting = drifted > 0;
    expect(tile("Drifted").className.includes("border-red-500/30")).toBe(drifting);
    expect(tileNumber("Drifted").className).toContain(drifting ? "text-red-600" : "text-foreground");
    expect(tileNumber("Clean").className).toContain("text-emerald-600");
  });
});

describe("plant sections and cards", () => {
  it("lists each plant's machines in order over lines and cells, skipping plants without machines", async () => {
    page = await showFloor(
      createFakeServer({ "catalog.listPlants": catalog(), "catalog.listMachines": [{ id: "c-m1", hasDrift: true }] }),
    );
    await within(floor()).findByText("a machine 1");
    expect(sections()).toEqual(["P1 — Plant P1", "P2 — Plant P2"]);
    const p1 = within(floor()).getByRole("region", { name: "P1 — Plant P1" });
    expect(within(p1).getByText("DE · 4 machines")).toBeTruthy();
    expect(within(p1).getAllByRole("link").map((card) => card.getAttribute("href"))).toEqual([
      "/machines/a-m1",
      "/machines/a-m2",
      "/machines/b-m1",
      "/machines/c-m1",
    ]);
    expect(within(floor()).getByText("DE · 1 machines")).toBeTruthy();

    // A clean card: name, badge, code, devices; a drifted one: the pill instead of its status.
    const clean = cards()[0];
    expect(clean.textContent).toBe("a machine 1productiona-10 devices");
    expect(clean.className).toContain("border-border");
    const drifted = cards()[3];
    expect(drifted.textContent).toBe("c machine 1Driftc-10 devicesDrift detected — needs acknowledgement");
    expect(drifted.className).toContain("border-red-500/30");
    expect(within(drifted).queryByText("maintenance")).toBeNull();
    // A status outside the known four shows as it comes, neutral.
    const retired = within(cards()[4]).getByText("retired");
    expect(retired.className).toContain("bg-muted");
  });

  it.each([
    ["absent", undefined, "0 devices"],
    ["empty", [], "0 devices"],
    ["one", [{ id: "dv1", kind: "plc" }], "1 devices"],
    ["two", [{ id: "dv1", kind: "plc" }, { id: "dv2", kind: "hmi" }], "2 devices"],
  ])("counts %s devices", async (_, devices, text) => {
    const machine = { id: "m1", name: "Welder", code: "W-1", status: "online", devices };
    page = await showFloor(createFakeServer({ "catalog.listPlants": [plant("P", [line("L", [cell([machine])])])], "catalog.listMachines": [] }));
    await within(floor()).findByText(text);
    expect(header()).toBe("1 machines across 1 plants");
  });

  it("opens the machine's page from its card", async () => {
    page = await showFloor(createFakeServer({ "catalog.listPlants": catalog(), "catalog.listMachines": [] }));
    fireEvent.click(await within(floor()).findByText("b machine 1"));
    await screen.findByText("machine page b-m1");
  });

  it.each([
    ["production", "bg-emerald-500/20 text-emerald-700 dark:text-emerald-400"],
    ["online", "bg-emerald-500/20 text-emerald-700 dark:text-emerald-400"],
    ["offline", "bg-red-500/20 text-red-700 dark:text-red-400"],
    ["maintenance", "bg-yellow-500/20 text-yellow-700 dark:text-yellow-400"],
    ["Online", "bg-muted text-muted-foreground"],
    ["", "bg-muted text-muted-foreground"],
    [undefined, "bg-muted text-muted-foreground"],
    ["toString", "bg-muted text-muted-foreground"],
  ])("colours the status %j with %s", (status, colours) => {
    expect(machineStatusBadgeColours(status)).toBe(colours);
  });
});

describe("loading, polling and title", () => {
  it("shows only the loading text until the plant list answers, then sets the title once", async () => {
    const gate = deferred();
    const server = createFakeServer({ "catalog.listPlants": () => gate.promise.then(() => catalog()), "catalog.listMachines": [] });
    page = await showFloor(server);
    expect(floor().textContent).toBe("Loading machines...");
    expect(document.title).toBe("Factory Floor — quillBrace");
    document.title = "elsewhere";
    await act(async () => gate.resolve());
    await within(floor()).findByText("a machine 1");
    expect(document.title).toBe("elsewhere");
  });

  it("polls the machine list every 30 seconds, and not the plant list", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const server = createFakeServer({ "catalog.listPlants": catalog(), "catalog.listMachines": [] });
    page = await showFloor(server);
    await within(floor()).findByText("a machine 1");
    const before = server.batches.length;
    await act(() => vi.advanceTimersByTimeAsync(29_000));
    expect(server.batches.length).toBe(before);
    await act(() => vi.advanceTimersByTimeAsync(1_500));
    await waitFor(() => expect(server.batches.slice(before)).toEqual([["catalog.listMachines"]]));
    await act(() => vi.advanceTimersByTimeAsync(30_000));
    await waitFor(() => expect(server.batches.slice(before)).toEqual([["catalog.listMachines"], ["catalog.listMachines"]]));
  });
});

describe("demo data", () => {
  it("reads Importing... while it runs, shows a failure until the next click, then fills the floor", async () => {
    let release!: () => void;
    let calls = 0;
    const server = createFakeServer({ "catalog.listPlants": [], "catalog.listMachines": [] });
    server.procedures["catalog.importDemoData"] = async () => {
      calls += 1;
      if (calls === 1) throw new Error("Demo data is switched off");
      await new Promise<void>((resolve) => (release = resolve));
      server.procedures["catalog.listPlants"] = catalog();
      server.procedures["catalog.listMachines"] = [{ id: "a-m1", hasDrift: true }];
      return { created: true, machineCount: 5 };
    };
    page = await showFloor(server);
    const pull = await within(floor()).findByRole("button", { name: "Pull Demo Data" });

    fireEvent.click(pull);
    const failure = await within(floor()).findByText("Demo data is switched off");
    expect(failure.className).toContain("text-red-600 dark:text-red-400");
    expect(pull.hasAttribute("disabled")).toBe(false);
    // A failed call is neither retried nor followed by a refetch.
    await act(async () => {});
    expect(calls).toBe(1);
    expect(server.batches.filter((batch) => batch.includes("catalog.listPlants"))).toHaveLength(1);

    fireEvent.click(pull);
    await waitFor(() => expect(pull.textContent).toBe("Importing..."));
    expect(pull.hasAttribute("disabled")).toBe(true);
    expect(within(floor()).queryByText("Demo data is switched off")).toBeNull();
    await act(async () => release());

    await within(floor()).findByText("1 machine with unacknowledged drift");
    expect(header()).toBe("5 machines across 3 plants");
    expect(calls).toBe(2);
    // The sidebar reads the same refreshed lists.
    expect(within(screen.getByRole("complementary")).getByText("P1")).toBeTruthy();
  });
});

describe("on the stand-in server", () => {
  const standIn = standInForTests();

  it("shows the empty state for an empty catalog, and the demo dataset once pulled", async () => {
    page = await showFloor(standIn);
    await waitFor(() => expect(header()).toBe("0 machines across 0 plants"));
    expectOnlyEmptyState();

    fireEvent.click(within(floor()).getByRole("button", { name: "Pull Demo Data" }));
    await within(floor()).findByText("Framing Station FS-10");
    const plants = await standIn.query<{ code: string; name: string }[]>("catalog.listPlants");
    const drifted = (await standIn.query<{ hasDrift: boolean }[]>("catalog.listMachines")).filter((m) => m.hasDrift).length;
    expect(drifted).toBeGreaterThan(1);
    expect(header()).toBe(`12 machines across ${plants.length} plants`);
    await waitFor(() => expect(banner()?.textContent).toBe(`${drifted} machines with unacknowledged drift`));
    expect(tileNumber("Drifted").textContent).toBe(String(drifted));
    expect(tileNumber("Clean").textContent).toBe(String(12 - drifted));
    expect(sections()).toEqual(plants.map((plant) => `${plant.code} — ${plant.name}`));
    expect(within(floor()).queryAllByText("Drift detected — needs acknowledgement")).toHaveLength(drifted);
    // The sidebar reads the same refreshed lists.
    expect(within(screen.getByRole("complementary")).getByText(plants[0].code)).toBeTruthy();
  });
});
