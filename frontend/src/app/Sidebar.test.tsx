import { act, cleanup, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { Route } from "react-router";
import { afterEach, describe, expect, it, vi } from "vitest";
import { standInForTests, type StandIn } from "../testing/standIn";
import {
  cell,
  createFakeServer,
  line,
  loadSignedIn,
  machinesOf,
  plant,
  renderSignedIn,
  router,
  type FakeServer,
  type LoadedPage,
} from "../testing/testApp";

vi.mock("../native/platformFetch", () => ({ platformFetch: vi.fn() }));

// The fake server answers what no real server does on cue (failures, an unreachable server,
// catalogs sized around the tree's limits); the stand-in at the end serves the rest.

const olivia = { id: "u1", name: "Olivia Operator", roles: ["operator", "shift lead"] };

// What the page under the layout hands back to the test: the query cache.
const controls: { invalidate?: () => Promise<void> } = {};

let page: LoadedPage | undefined;

afterEach(() => {
  cleanup();
  page?.shell.uninstall();
  localStorage.clear();
  document.documentElement.className = "";
});

async function showSidebar(server: FakeServer | StandIn, path = "/dashboard", user: Record<string, unknown> = olivia) {
  page = await loadSignedIn(server, user, "reviewer");
  const { layout, rpc } = page;
  function Controls() {
    const utils = rpc.rpcApi.useUtils();
    controls.invalidate = () => utils.invalidate();
    return <p>page</p>;
  }
  renderSignedIn(page, path, {
    themed: true,
    routes: (
      <Route element={<layout.AppLayout />}>
        <Route path="/dashboard" element={<Controls />} />
        <Route path="/machines/:id" element={<Controls />} />
      </Route>
    ),
    outside: <Route path="/login" element={<p>login page</p>} />,
  });
  return screen.findByRole("complementary");
}

// A tree row by the code it shows.
const nodeButton = (code: string) => screen.getByText(code, { selector: "button > span" }).closest("button")!;
const plantButton = nodeButton;
const lineButton = nodeButton;
const hasNode = (code: string) => screen.queryByText(code, { selector: "button > span" }) !== null;

// Plants sized around the limits: 10 machines open and 11 closed; for lines 8 and 9.
function limitCatalog() {
  return [
    plant("P10", [line("P10-A", [cell(machinesOf("a", 5))]), line("P10-B", [cell(machinesOf("b", 3)), cell(machinesOf("c", 2))])]),
    plant("P11", [line("P11-A", [cell(machinesOf("d", 11))])]),
    plant("LINES", [line("L8", [cell(machinesOf("e", 8))]), line("L9", [cell(machinesOf("f", 4)), cell(machinesOf("g", 5))])]),
    plant("EMPTY", [line("NOCELLS", []), line("NOMACHINES", [cell([])])]),
  ];
}

describe("catalog tree", () => {
  it("opens plants of up to 10 machines and lines of up to 8, counting machines over lines and cells", async () => {
    await showSidebar(createFakeServer({ "catalog.listPlants": limitCatalog(), "catalog.listMachines": [] }));
    await screen.findByText("Plants");

    expect(plantButton("P10").getAttribute("aria-expanded")).toBe("true");
    expect(plantButton("P11").getAttribute("aria-expanded")).toBe("false");
    expect(plantButton("LINES").getAttribute("aria-expanded")).toBe("false");
    expect(["P10", "P11", "LINES", "EMPTY"].map((code) => plantButton(code).textContent)).toEqual([
      "P1010",
      "P1111",
      "LINES17",
      "EMPTY0",
    ]);
    // P10's lines are open, in order, with their machines over both cells.
    expect(lineButton("P10-B").getAttribute("aria-expanded")).toBe("true");
    expect(screen.getAllByRole("link", { name: /^[ab] machine/ }).map((l) => l.textContent)).toEqual([
      ...[1, 2, 3, 4, 5].map((n) => `a machine ${n}`),
      "b machine 1",
      "b machine 2",
      "b machine 3",
    ]);
    expect(screen.getByRole("link", { name: "c machine 2" }).getAttribute("href")).toBe("/machines/c-m2");
    expect(screen.queryByRole("link", { name: "d machine 1" })).toBeNull();

    // A plant without machines shows nothing beneath it, not even its empty lines.
    expect(hasNode("NOCELLS") || hasNode("NOMACHINES")).toBe(false);

    fireEvent.click(plantButton("LINES"));
    expect(lineButton("L8").getAttribute("aria-expanded")).toBe("true");
    expect(lineButton("L9").getAttribute("aria-expanded")).toBe("false");
    expect(screen.queryByRole("link", { name: "f machine 1" })).toBeNull();
    fireEvent.click(lineButton("L9"));
    expect(screen.getByRole("link", { name: "g machine 5" })).toBeTruthy();
    fireEvent.click(plantButton("LINES"));
    expect(hasNode("L8")).toBe(false);
  });

  it("starts the plant and line of the open machine open and highlights its entry", async () => {
    await showSidebar(createFakeServer({ "catalog.listPlants": limitCatalog(), "catalog.listMachines": [] }), "/machines/g-m3");
    await screen.findByText("Plants");
    expect(plantButton("LINES").getAttribute("aria-expanded")).toBe("true");
    expect(lineButton("L9").getAttribute("aria-expanded")).toBe("true");
    expect(plantButton("P11").getAttribute("aria-expanded")).toBe("false");
    const entry = screen.getByRole("link", { name: "g machine 3" });
    expect(entry.getAttribute("aria-current")).toBe("page");
    expect(entry.className).toContain("text-primary");
    expect(screen.getAllByRole("link").filter((l) => l.getAttribute("aria-current") === "page")).toEqual([entry]);
    expect(screen.getByRole("link", { name: "Factory Floor" }).getAttribute("aria-current")).toBeNull();
  });

  it("keeps each node's state across navigation and refetches", async () => {
    const server = createFakeServer({ "catalog.listPlants": limitCatalog(), "catalog.listMachines": [] });
    await showSidebar(server);
    await screen.findByText("Plants");
    expect(screen.getByRole("link", { name: "Factory Floor" }).getAttribute("aria-current")).toBe("page");

    // Opening a machine of a closed plant does not reveal it.
    await act(async () => router.navigate!("/machines/d-m4"));
    expect(router.path).toBe("/machines/d-m4");
    expect(plantButton("P11").getAttribute("aria-expanded")).toBe("false");
    expect(screen.queryByRole("link", { name: "d machine 4" })).toBeNull();
    expect(screen.getByRole("link", { name: "Factory Floor" }).getAttribute("aria-current")).toBeNull();

    // A closed node stays closed after a refetch; a new plant decides its own start state.
    fireEvent.click(plantButton("P10"));
    server.procedures["catalog.listPlants"] = [...limitCatalog(), plant("NEW", [line("N-A", [cell(machinesOf("n", 12))])])];
    const before = server.batches.length;
    await act(() => controls.invalidate!());
    await waitFor(() => expect(server.batches.length).toBeGreaterThan(before));
    await waitFor(() => expect(hasNode("NEW")).toBe(true));
    expect(plantButton("P10").getAttribute("aria-expanded")).toBe("false");
    expect(plantButton("NEW").getAttribute("aria-expanded")).toBe("false");

    // A new plant holding the open machine starts open.
    server.procedures["catalog.listPlants"] = [...limitCatalog(), plant("NEWER", [line("N-B", [cell(machinesOf("d", 12))])])];
    await act(() => controls.invalidate!());
    await waitFor(() => expect(hasNode("NEWER")).toBe(true));
    expect(plantButton("NEWER").getAttribute("aria-expanded")).toBe("true");
    expect(screen.getByRole("link", { name: "d machine 4" }).getAttribute("aria-current")).toBe("page");
  });

  it("keeps a line's state when its plant is closed and opened again, also across navigation", async () => {
    await showSidebar(createFakeServer({ "catalog.listPlants": limitCatalog(), "catalog.listMachines": [] }));
    await screen.findByText("Plants");
    fireEvent.click(plantButton("LINES"));
    // L8 starts open and L9 closed; flip both.
    fireEvent.click(lineButton("L8"));
    fireEvent.click(lineButton("L9"));
    fireEvent.click(plantButton("LINES"));
    expect(hasNode("L8")).toBe(false);

    // Opening a machine of L8 while it is out of view does not make it decide again.
    await act(async () => router.navigate!("/machines/e-m2"));
    fireEvent.click(plantButton("LINES"));
    expect(lineButton("L8").getAttribute("aria-expanded")).toBe("false");
    expect(lineButton("L9").getAttribute("aria-expanded")).toBe("true");
    expect(screen.queryByRole("link", { name: "e machine 2" })).toBeNull();
    expect(screen.getByRole("link", { name: "g machine 5" })).toBeTruthy();

    await act(async () => router.navigate!("/dashboard"));
    fireEvent.click(plantButton("LINES"));
    fireEvent.click(plantButton("LINES"));
    expect(lineButton("L8").getAttribute("aria-expanded")).toBe("false");
    expect(lineButton("L9").getAttribute("aria-expanded")).toBe("true");
  });

  it.each([
    // A failed list is asked once more before it counts as failed.
    ["fails", 2, () => {
      throw new Error("Database is down");
    }],
    ["is empty", 1, []],
  ])("shows only Factory Floor when the plant list %s", async (_, requests, plants) => {
    const server = createFakeServer({ "catalog.listPlants": plants, "catalog.listMachines": [] });
    await showSidebar(server);
    await waitFor(() => expect(server.batches.length).toBe(requests), { timeout: 5000 });
    await act(async () => {});
    const navigation = screen.getByRole("navigation");
    expect(within(navigation).getAllByRole("link").map((l) => l.textContent)).toEqual(["Factory Floor"]);
    expect(navigation.textContent).toBe("Factory Floor");
  });

  it("holds the plant list fresh for 60 s and the machine list for 30 s", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    try {
      const start = Date.now();
      const server = createFakeServer({ "catalog.listPlants": limitCatalog(), "catalog.listMachines": [] });
      await showSidebar(server);
      await waitFor(() => expect(server.batches).toHaveLength(1));
      await act(async () => {});
      // The query cache refetches what has gone stale when the window comes back into view.
      const refetchedAt = async (seconds: number) => {
        const before = server.batches.length;
        vi.setSystemTime(start + seconds * 1000);
        act(() => void window.dispatchEvent(new Event("visibilitychange")));
        await act(async () => {});
        await new Promise((r) => setTimeout(r, 50));
        return server.batches.slice(before).flat().sort();
      };
      expect(await refetchedAt(29)).toEqual([]);
      expect(await refetchedAt(31)).toEqual(["catalog.listMachines"]);
      expect(await refetchedAt(59)).toEqual([]);
      expect(await refetchedAt(60.5)).toEqual(["catalog.listPlants"]);
      expect(await refetchedAt(61.5)).toEqual(["catalog.listMachines"]);
    } finally {
      vi.useRealTimers();
    }
  });

  it("sends both lists in one request without input", async () => {
    const server = createFakeServer({ "catalog.listPlants": [], "catalog.listMachines": [] });
    await showSidebar(server);
    await waitFor(() => expect(server.batches).toEqual([["catalog.listPlants", "catalog.listMachines"]]));
  });
});

describe("drift markers", () => {
  const catalog = () => [
    plant("P1", [line("A", [cell(machinesOf("a", 2))]), line("B", [cell(machinesOf("b", 2))])]),
    plant("P2", [line("C", [cell(machinesOf("c", 1))])]),
  ];
  const triangles = (element: HTMLElement) => element.querySelectorAll("svg.lucide-triangle-alert").length;

  it("marks the plant, the line and the machine, and drops the marks once the list no longer has them", async () => {
    const server = createFakeServer({
      "catalog.listPlants": catalog(),
      "catalog.listMachines": [
        { id: "a-m2", hasDrift: true },
        { id: "b-m1", hasDrift: false },
        { id: "b-m2" },
        { id: "not-in-tree", hasDrift: true },
      ],
    });
    await showSidebar(server);
    await screen.findByText("drift");

    expect(triangles(plantButton("P1"))).toBe(1);
    expect(plantButton("P1").textContent).toBe("P1"); // the triangle stands in place of the count
    expect(triangles(lineButton("A"))).toBe(1);
    expect(triangles(lineButton("B"))).toBe(0);
    expect(plantButton("P2").textContent).toBe("P21");
    expect(screen.getAllByText("drift").map((tag) => tag.closest("a")!.textContent)).toEqual(["a machine 2drift"]);

    server.procedures["catalog.listMachines"] = [{ id: "a-m2", hasDrift: false }];
    await act(() => controls.invalidate!());
    await waitFor(() => expect(screen.queryByText("drift")).toBeNull());
    expect(plantButton("P1").textContent).toBe("P14");
    expect(triangles(screen.getByRole("complementary"))).toBe(0);
  });

  it("shows no marks when the machine list fails, and the tree as usual", async () => {
    const server = createFakeServer({
      "catalog.listPlants": catalog(),
      "catalog.listMachines": () => {
        throw new Error("nope");
      },
    });
    await showSidebar(server);
    await screen.findByText("a machine 2");
    await waitFor(() => expect(server.batches.length).toBe(2), { timeout: 5000 });
    await act(async () => {});
    expect(screen.queryByText("drift")).toBeNull();
    expect(triangles(screen.getByRole("complementary"))).toBe(0);
    expect(plantButton("P1").textContent).toBe("P14");
  });
});

describe("machine status dot", () => {
  it.each([
    ["production", "bg-emerald-500"],
    ["online", "bg-emerald-500"],
    ["offline", "bg-red-500"],
    ["maintenance", "bg-yellow-500"],
    ["Offline", "bg-gray-400"],
    ["", "bg-gray-400"],
    ["retired", "bg-gray-400"],
    ["constructor", "bg-gray-400"],
  ])("colours %j with %s", async (status, colour) => {
    await showSidebar(
      createFakeServer({ "catalog.listPlants": [plant("P", [line("L", [cell(machinesOf("s", 1, status))])])], "catalog.listMachines": [] }),
    );
    const entry = await screen.findByRole("link", { name: "s machine 1" });
    const dot = entry.querySelector("span")!;
    expect(dot.className.split(" ").filter((c) => c.startsWith("bg-"))).toEqual([colour]);
  });
});

describe("header and footer", () => {
  it("shows Offline when the server cannot be reached, and an empty line for no roles", async () => {
    const server = createFakeServer({});
    server.unreachable = "error sending request";
    await showSidebar(server, "/dashboard", { id: "u3", name: "Nora Noroles", roles: [] });
    const sidebar = screen.getByRole("complementary");
    await within(sidebar).findByText("Offline");
    expect(within(sidebar).queryByText("Connected")).toBeNull();
    const name = within(sidebar).getByText("Nora Noroles");
    expect(name.nextElementSibling?.textContent).toBe("");
  });

  it("switches the theme from the header button, both ways", async () => {
    await showSidebar(createFakeServer({}));
    const button = screen.getByTitle("Switch to dark mode");
    expect(button.querySelector("svg.lucide-moon")).toBeTruthy();
    fireEvent.click(button);
    expect(document.documentElement.classList.contains("dark")).toBe(true);
    expect(localStorage.getItem("qb-theme")).toBe("dark");
    expect(screen.getByTitle("Switch to light mode").querySelector("svg.lucide-sun")).toBeTruthy();
    fireEvent.click(screen.getByTitle("Switch to light mode"));
    expect(document.documentElement.classList.contains("dark")).toBe(false);
    expect(localStorage.getItem("qb-theme")).toBe("light");
  });
});

describe("on the stand-in server", () => {
  const standIn = standInForTests();

  it("shows the connection, the user and the roles", async () => {
    await showSidebar(standIn);
    const sidebar = screen.getByRole("complementary");
    await within(sidebar).findByText("Connected");
    expect(within(sidebar).getByText("Ravi Reviewer")).toBeTruthy();
    expect(within(sidebar).getByText("reviewer, engineer")).toBeTruthy();
  });

  it("signs out and opens /login, leaving the server address stored", async () => {
    await showSidebar(standIn);
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Sign Out" }));
    });
    await screen.findByText("login page");
    expect(screen.queryByRole("complementary")).toBeNull();
    expect(page!.shell.saved).toEqual({ apiBaseUrl: standIn.url });
  });
});
