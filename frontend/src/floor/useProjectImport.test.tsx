import { act, cleanup, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { standInForTests } from "../testing/standIn";
import { hookProviders, loadPage, type LoadedPage } from "../testing/testApp";

vi.mock("../native/platformFetch", () => ({ platformFetch: vi.fn() }));

const standIn = standInForTests();
let page: LoadedPage;
// What the native folder picker answers next: a path, or null (cancelled).
let picks: (string | null)[];
const closed = vi.fn();
const webChooser = vi.fn();

beforeEach(async () => {
  page = await loadPage(standIn, "operator");
  picks = [];
  page.shell.otherCommands = (command) => {
    if (command !== "plugin:dialog|open") throw `Command ${command} not allowed by ACL`;
    return picks.shift() ?? null;
  };
  page.shell.addTree("/home/ada/Press 4", { "main.st": "PROGRAM Main", io: { "map.xml": "<map/>" } });
  page.shell.addTree("/home/ada/Broken", { sub: {} }, ["/home/ada/Broken/sub"]);
});

afterEach(async () => {
  cleanup();
  page.shell.uninstall();
  closed.mockReset();
  webChooser.mockReset();
  vi.useRealTimers();
});

async function importFlow() {
  const { useProjectImport } = await import("./useProjectImport");
  return renderHook(() => useProjectImport(closed, webChooser), { wrapper: await hookProviders() });
}

async function pick(flow: Awaited<ReturnType<typeof importFlow>>, path: string | null) {
  picks.push(path);
  await act(() => flow.result.current.chooseFolder());
}

describe("the import flow", () => {
  it("walks the pick, creates the machine on the server and uploads every file to it", async () => {
    const flow = await importFlow();
    expect(flow.result.current.canImport).toBe(false);
    await pick(flow, "/home/ada/Press 4");
    expect(flow.result.current).toMatchObject({ folderName: "Press 4", machineName: "Press 4", fileCount: 2, canImport: true });

    act(() => flow.result.current.setDeviceKind("hmi"));
    await act(() => flow.result.current.startImport());
    expect(flow.result.current.importError).toBe("");
    expect(flow.result.current.step).toBe("done");
    expect(flow.result.current.result).toEqual({ fileCount: 2, versionNo: 1 });

    const machine = (await standIn.query<{ id: string; name: string }[]>("catalog.listMachines")).find((m) => m.name === "Press 4");
    const detail = await standIn.query<{ devices: { kind: string }[] }>("catalog.getMachine", { id: machine!.id });
    expect(detail.devices.map((device) => device.kind)).toEqual(["hmi"]);
  });

  it("hands over to the web view's chooser when the picker gives no folder, and takes its files", async () => {
    const flow = await importFlow();
    await pick(flow, null);
    expect(webChooser).toHaveBeenCalledTimes(1);
    const file = new File(["x"], "a.st");
    Object.defineProperty(file, "webkitRelativePath", { value: "Chosen/a.st" });
    act(() => flow.result.current.takeChosenFiles([file]));
    expect(flow.result.current).toMatchObject({ folderName: "Chosen", machineName: "Chosen", fileCount: 1 });
    act(() => flow.result.current.takeChosenFiles([]));
    expect(flow.result.current.fileCount).toBe(1);
  });

  it("says which folder cannot be listed, and keeps a name the user typed", async () => {
    const flow = await importFlow();
    act(() => flow.result.current.setMachineName("My press"));
    await pick(flow, "/home/ada/Broken");
    expect(flow.result.current).toMatchObject({ fileCount: 0, folderName: "", machineName: "My press", canImport: false });
    expect(flow.result.current.pickError).toBe('Could not list the folder "Broken/sub": failed to read directory /home/ada/Broken/sub');
  });

  it("shows the server's refusal and goes back to the form on Try again", async () => {
    const flow = await importFlow();
    await pick(flow, "/home/ada/Press 4");
    act(() => flow.result.current.setMachineName(" ".repeat(3)));
    expect(flow.result.current.canImport).toBe(false);
    await act(() => flow.result.current.startImport());
    expect(flow.result.current.step).toBe("error");
    expect(flow.result.current.importError).toBe("Invalid input — machineName: Machine name is required");
    act(() => flow.result.current.tryAgain());
    expect(flow.result.current).toMatchObject({ step: "select", fileCount: 2 });
  });

  it("closes at once and empties the form after the delay", async () => {
    const { RESET_DELAY_MS } = await import("./useProjectImport");
    const flow = await importFlow();
    await pick(flow, "/home/ada/Press 4");
    vi.useFakeTimers();
    act(() => flow.result.current.close());
    expect(closed).toHaveBeenCalledWith(false);
    act(() => vi.advanceTimersByTime(RESET_DELAY_MS - 1));
    expect(flow.result.current.fileCount).toBe(2);
    act(() => vi.advanceTimersByTime(1));
    expect(flow.result.current).toMatchObject({ fileCount: 0, machineName: "", folderName: "", step: "select" });
  });
});
