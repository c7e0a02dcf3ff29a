import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { dataDir } from "../testing/fakeShell";
import { deferred } from "../testing/deferred";
import { componentIdOf, machineIdOf, standInForTests } from "../testing/standIn";
import {
  component,
  defaultHandlers,
  endMachineTest,
  machineDetail,
  machineId,
  mainId,
  safetyId,
  showMachine,
  type ShownMachine,
} from "./testMachine";

vi.mock("../native/platformFetch", () => ({ platformFetch: vi.fn() }));

// The fake server answers what no real server does on cue (failures, answers held back, records
// of odd shapes); the stand-in at the end serves the rest.

let shown: ShownMachine | undefined;
afterEach(endMachineTest);

const row = (name: string) => screen.getByText(name, { selector: "td" }).closest("tr")!;
const cells = (name: string) => within(row(name)).getAllByRole("cell").map((cell) => cell.textContent);

describe("page states", () => {
  it("falls back to 'Unknown plant' and '—' for a cell without a line", async () => {
    shown = await showMachine({
      ...defaultHandlers(),
      "catalog.getMachine": () => ({ ...machineDetail(), cell: { name: "Loose Cell" } }),
    });
    await screen.findByRole("heading", { name: "Framing Station FS-10" });
    expect(screen.getByRole("navigation", { name: "Breadcrumb" }).textContent).toBe("Factory FloorFraming Station FS-10");
    expect(screen.getByText(/^FS-10 ·/).textContent).toBe("FS-10 · Unknown plant · — · Loose Cell");
  });

  it("counts no components while the list fails", async () => {
    shown = await showMachine({
      ...defaultHandlers(),
      "component.list": () => {
        throw new Error("database is locked");
      },
    });
    await screen.findByRole("heading", { name: "Framing Station FS-10" });
    expect(screen.getByRole("tab", { name: "Components (0)" })).toBeTruthy();
    expect(screen.getByText("No components found for this machine.")).toBeTruthy();
  });
});

describe("components table", () => {
  it("lists this machine's components with versions and lock holders", async () => {
    // A lock holder left out of the answer, not sent as null, is no lock either.
    const { lockUser: _, ...withoutLockUser } = component("77777777-2222-4333-8444-555555555555", "Conveyor Logic");
    shown = await showMachine({
      ...defaultHandlers(),
      "component.list": () => [
        component(mainId, "Main Program", { lockUser: { id: "u1", displayName: "Olivia Operator" } }),
        component("11111111-2222-4333-8444-555555555555", "Elsewhere", { device: { id: "dx", kind: "plc", machine: { id: "m2" } } }),
        component(safetyId, "Safety Library", { headCommit: { versionNo: 123456789012345678901234567890n } }),
        component("99999999-2222-4333-8444-555555555555", "HMI Screens", { headCommit: null, lockUser: { id: "u2", displayName: "Ravi Reviewer" } }),
        withoutLockUser,
      ],
    });
    await screen.findByText("Main Program");
    expect(screen.getByRole("tab", { name: "Components (4)" }).getAttribute("aria-selected")).toBe("true");
    expect(screen.queryByText("Elsewhere")).toBeNull();
    expect(cells("Main Program").slice(0, 4)).toEqual(["Main Program", "plc_program", "v3", "You"]);
    expect(cells("Safety Library").slice(2, 4)).toEqual(["v123456789012345678901234567890", "Available"]);
    expect(cells("HMI Screens").slice(2, 4)).toEqual(["v0", "Ravi Reviewer"]);

    expect(within(row("Main Program")).getByText("You").className).toContain("text-emerald-700 dark:text-emerald-500");
    expect(within(row("HMI Screens")).getByText("Ravi Reviewer").className).toContain("text-yellow-700 dark:text-yellow-500");
    expect(within(row("Main Program")).getByRole("button", { name: "Check In" })).toBeTruthy();
    expect(within(row("Main Program")).queryByRole("button", { name: "Check Out" })).toBeNull();
    expect((within(row("HMI Screens")).getByRole("button", { name: "Check Out" }) as HTMLButtonElement).disabled).toBe(true);
    expect((within(row("Safety Library")).getByRole("button", { name: "Check Out" }) as HTMLButtonElement).disabled).toBe(false);
    expect(cells("Conveyor Logic")[3]).toBe("Available");
    expect((within(row("Conveyor Logic")).getByRole("button", { name: "Check Out" }) as HTMLButtonElement).disabled).toBe(false);
    // Downloading is offered whatever the lock.
    for (const name of ["Main Program", "Safety Library", "HMI Screens"])
      expect(within(row(name)).getByTitle("Download bundle")).toBeTruthy();
  });
});

describe("check-out", () => {
  it("shows '...' while under way, then the toast and a fresh list", async () => {
    const gate = deferred();
    const handlers = defaultHandlers();
    const listed = handlers["component.list"]({}) as unknown[];
    shown = await showMachine({
      ...handlers,
      "component.list": () => [...listed, component("77777777-2222-4333-8444-555555555555", "Conveyor Logic")],
      "component.checkout": async () => (await gate.promise, { componentId: safetyId }),
    });
    await screen.findByText("Safety Library");
    const listsBefore = shown.rpc.count("component.list");
    fireEvent.click(within(row("Safety Library")).getByRole("button", { name: "Check Out" }));
    const busy = await within(row("Safety Library")).findByRole("button", { name: "..." });
    expect((busy as HTMLButtonElement).disabled).toBe(true);
    // Only the row whose check-out is under way is busy.
    expect((within(row("Conveyor Logic")).getByRole("button", { name: "Check Out" }) as HTMLButtonElement).disabled).toBe(false);
    gate.resolve();
    expect(await screen.findByText("Component checked out")).toBeTruthy();
    expect(screen.getByText("Lock acquired — you can now edit files locally")).toBeTruthy();
    await waitFor(() => expect(shown!.rpc.count("component.list")).toBe(listsBefore + 1));
    expect(shown.rpc.calls.find((c) => c.name === "component.checkout")?.envelope.json).toEqual({ componentId: safetyId });
  });

});

describe("download and open", () => {
  it("writes the placeholder program, toasts its path and offers the folder", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    shown = await showMachine();
    await screen.findByText("Main Program");
    fireEvent.click(within(row("Main Program")).getByTitle("Download bundle"));

    const programPath = `${dataDir}/working/Main_Program-${mainId}/program.st`;
    expect(await screen.findByText(programPath)).toBeTruthy();
    expect(screen.getByText("Files downloaded")).toBeTruthy();
    expect(shown.disk.text(`working/Main_Program-${mainId}/program.st`)).toBe(
      "// Main Program — version 3\n// Downloaded for offline editing\nPROGRAM Main\n  // PLC program placeholder\nEND_PROGRAM\n",
    );
    expect(within(row("Main Program")).getByLabelText("Downloaded")).toBeTruthy();
    expect(within(row("Main Program")).queryByTitle("Download bundle")).toBeNull();

    await act(async () => vi.advanceTimersByTime(3000));
    expect(within(row("Main Program")).getByTitle("Download bundle")).toBeTruthy();
    fireEvent.click(within(row("Main Program")).getByTitle("Open in Finder"));
    await waitFor(() => expect(shown!.disk.opened).toEqual([`${dataDir}/working/Main_Program-${mainId}`]));
    expect(shown.disk.calls.at(-1)).toEqual({ command: "plugin:shell|open", args: { path: `${dataDir}/working/Main_Program-${mainId}` } });
    // A component without a head commit is version 0.
    fireEvent.click(within(row("Safety Library")).getByTitle("Download bundle"));
    await waitFor(() => expect(shown!.disk.text(`working/Safety_Library-${safetyId}/program.st`)).toMatch(/^\/\/ Safety Library — version 0\n/));
  });

  it("reports a failed download without its message", async () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    shown = await showMachine({ ...defaultHandlers(), "component.list": () => [component("not-a-uuid", "Broken")] });
    await screen.findByText("Broken");
    fireEvent.click(within(row("Broken")).getByTitle("Download bundle"));
    const title = await screen.findByText("Download failed");
    expect(title.closest("[data-sonner-toast]")?.querySelector("[data-description]")).toBeNull();
    expect(errors).toHaveBeenCalledWith("Download failed", expect.objectContaining({ message: "Invalid component ID" }));
    expect(shown.disk.calls.filter((c) => c.command.startsWith("plugin:fs|"))).toEqual([]);
    expect(within(row("Broken")).getByTitle("Download bundle")).toBeTruthy();
    expect(within(row("Broken")).queryByTitle("Open in Finder")).toBeNull();
  });

  it("reports a failed opening only to the console", async () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    shown = await showMachine();
    await screen.findByText("Main Program");
    fireEvent.click(within(row("Main Program")).getByTitle("Download bundle"));
    await screen.findByText("Files downloaded");
    shown.disk.failures.shell = "Scoped command argument at position 0 was found, but failed regex validation";
    const toastsBefore = document.querySelectorAll("[data-sonner-toast]").length;
    fireEvent.click(within(row("Main Program")).getByTitle("Open in Finder"));
    await waitFor(() => expect(errors).toHaveBeenCalledWith("Open folder failed", shown!.disk.failures.shell));
    expect(document.querySelectorAll("[data-sonner-toast]").length).toBe(toastsBefore);
  });
});

describe("moving between machines", () => {
  it("keeps the tab, loads the new machine and drops the rows' download state", async () => {
    const second = deferred();
    shown = await showMachine({
      ...defaultHandlers(),
      "catalog.getMachine": async (input) => {
        if ((input as { id: string }).id === "m2") {
          await second.promise;
          return { ...machineDetail("Spot Welder SW-12"), id: "m2" };
        }
        return machineDetail();
      },
    });
    await screen.findByText("Main Program");
    fireEvent.click(screen.getByRole("tab", { name: "History" }));
    expect(screen.getByRole("tab", { name: "History" }).getAttribute("aria-selected")).toBe("true");
    expect(screen.queryByText("Main Program")).toBeNull();
    expect(await screen.findByText("No commits yet for this machine.")).toBeTruthy();
    expect(shown.rpc.calls.find((c) => c.name === "commit.listByMachine")?.input).toMatchObject({ machineId });

    act(() => shown!.navigate("/machines/m2"));
    expect(await screen.findByText("Loading machine...")).toBeTruthy();
    second.resolve();
    await screen.findByRole("heading", { name: "Spot Welder SW-12" });
    expect(screen.getByRole("tab", { name: "History" }).getAttribute("aria-selected")).toBe("true");
    expect(screen.getByRole("tab", { name: "Components (0)" })).toBeTruthy();
    expect(document.title).toBe("Spot Welder SW-12 — quillBrace");
  });
});

describe("on the stand-in server", () => {
  // One server for these tests: each works on a machine of its own.
  const standIn = standInForTests({ demo: true });

  it("shows the machine with its trail, heading line, devices and title", async () => {
    const id = await machineIdOf(standIn, "FS-10");
    shown = await showMachine(standIn, `/machines/${id}`);
    expect(await screen.findByText("Loading machine...")).toBeTruthy();
    await screen.findByRole("heading", { name: "Framing Station FS-10" });

    const trail = screen.getByRole("navigation", { name: "Breadcrumb" });
    expect(trail.textContent).toBe("Factory FloorMunich Body PlantBody in White 1Framing Station FS-10");
    expect(within(trail).getAllByRole("link").map((a) => a.getAttribute("href"))).toEqual(["/dashboard"]);
    expect(screen.getByText(/^FS-10 ·/).textContent).toBe("FS-10 · Munich Body Plant · Body in White 1 · Framing Cell");
    expect(screen.getByText(/^Devices/).textContent).toBe("Devices (3)");
    expect(screen.getByText("plc — Aldermark").nextSibling?.textContent).toBe("Quill 44F · 10.10.1.10");
    expect(screen.getByText("robot — Torvane Robotics").nextSibling?.textContent).toBe("TV-Reach 21 · 10.10.1.12");
    expect(document.title).toBe("Framing Station FS-10 — quillBrace");
    expect(shown.rpc.calls.find((c) => c.name === "catalog.getMachine")?.envelope.json).toEqual({ id });
  });

  it("shows a device without vendor, model or address with its fallbacks", async () => {
    shown = await showMachine(standIn, `/machines/${await machineIdOf(standIn, "CL-40")}`);
    await screen.findByRole("heading", { name: "CNC Loader CL-40" });
    expect(screen.getByText("plc — Unknown").nextSibling?.textContent).toBe("— · no IP");
  });

  it("shows 'Machine not found' for an unknown machine, after one retry", async () => {
    shown = await showMachine(standIn, "/machines/no-such-machine");
    expect(await screen.findByText("Machine not found")).toBeTruthy();
    expect(shown.rpc.count("catalog.getMachine")).toBe(2);
  });

  it("shows a refusal inline for 5 seconds and in a 'Checkout failed' toast, with the real holder", async () => {
    const id = await machineIdOf(standIn, "SW-12");
    shown = await showMachine(standIn, `/machines/${id}`);
    await screen.findByText("Safety Library");
    expect(cells("Safety Library")[3]).toBe("Available");
    // Taken by someone else since the list was read.
    await standIn.mutate("component.checkout", { componentId: await componentIdOf(standIn, id, "Safety Library") }, "reviewer");
    vi.useFakeTimers({ shouldAdvanceTime: true });
    fireEvent.click(within(row("Safety Library")).getByRole("button", { name: "Check Out" }));
    const inline = await screen.findByRole("alert");
    // The fake clock moves with real time too: the waits below count against the 5 seconds.
    const shownAt = Date.now();
    expect(inline.textContent).toBe("Safety Library is already checked out by Ravi Reviewer");
    expect(screen.getByText("Checkout failed")).toBeTruthy();
    await waitFor(() => expect(cells("Safety Library")[3]).toBe("Ravi Reviewer"));
    expect((within(row("Safety Library")).getByRole("button", { name: "Check Out" }) as HTMLButtonElement).disabled).toBe(true);
    await act(async () => vi.advanceTimersByTime(shownAt + 4900 - Date.now()));
    expect(screen.queryByRole("alert")).not.toBeNull();
    await act(async () => vi.advanceTimersByTime(200));
    expect(screen.queryByRole("alert")).toBeNull();
  });
});
