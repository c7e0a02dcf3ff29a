import { act, cleanup, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { cell, createFakeServer, line, machinesOf, plant, type FakeServer, type LoadedPage } from "../testing/testApp";
import { floor, showFloor } from "./testFloor";
import type { Tree } from "../testing/fakeShell";

vi.mock("../native/platformFetch", () => ({ platformFetch: vi.fn() }));

let page: LoadedPage;
let server: FakeServer;
// What the native folder picker answers next: a path, null (cancelled) or a thrown text.
let picks: (string | null | { fails: string })[];
let inputClicks: HTMLInputElement[];

const project: Tree = {
  "main.st": "PROGRAM Main",
  src: { io: { "map.xml": "<map/>" }, "link-to-folder": new Error("is a directory") },
  "empty.bin": "",
};

beforeEach(async () => {
  server = createFakeServer({ "catalog.listPlants": [], "catalog.listMachines": [] });
  server.procedures["catalog.createImportTarget"] = () => ({ machineId: "m-new", deviceId: "dev-7", componentId: "c-1", createdMachine: true });
  server.upload = () => new Response('{"fileCount":3,"versionNo":4}', { status: 200 });
  picks = [];
  inputClicks = [];
  vi.spyOn(HTMLInputElement.prototype, "click").mockImplementation(function (this: HTMLInputElement) {
    inputClicks.push(this);
  });
  page = await showFloor(server);
  page.shell.addTree("/home/ada/Line 4", project);
  page.shell.addTree("/home/ada/Other", { "x.st": "x", sub: { "y.st": "y" } }, ["/home/ada/Other/sub"]);
  page.shell.addTree("/home/ada/Hollow", { nothing: {}, locked: new Error("denied") });
  page.shell.otherCommands = (command, args) => {
    if (command !== "plugin:dialog|open") throw `Command ${command} not allowed by ACL`;
    expect(args).toEqual({ options: { directory: true, title: "Select Project Folder" } });
    const pick = picks.shift();
    if (pick === undefined) throw "no pick prepared";
    if (typeof pick === "object" && pick !== null) throw pick.fails;
    return pick;
  };
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  cleanup();
  page.shell.uninstall();
  localStorage.clear();
});

const dialog = () => screen.getByRole("dialog");
const folderButton = () => within(dialog()).getByRole("button", { name: "Project Folder" });
const machineName = () => within(dialog()).getByLabelText("Machine Name") as HTMLInputElement;
const deviceType = () => within(dialog()).getByLabelText("Device Type") as HTMLSelectElement;
const importButton = () => within(dialog()).getByRole("button", { name: /^Import/ }) as HTMLButtonElement;
const folderInput = () => within(dialog()).getByTestId("import-folder-input") as HTMLInputElement;

async function openDialog() {
  fireEvent.click(await within(floor()).findByRole("button", { name: "Import Project Folder" }));
  return dialog();
}

async function pickFolder(pick: string | null | { fails: string }) {
  picks.push(pick);
  await act(async () => {
    fireEvent.click(folderButton());
  });
  await waitFor(() => expect(picks).toEqual([]));
  await act(async () => {});
}

function chosenFile(relativePath: string, content: string, type = "") {
  const file = new File([content], relativePath.split("/").pop()!, { type });
  Object.defineProperty(file, "webkitRelativePath", { value: relativePath });
  return file;
}

function chooseInFallback(files: File[]) {
  fireEvent.change(folderInput(), { target: { files } });
}

describe("choosing a folder", () => {
  it("walks the folder from the native picker and prefills an empty machine name", async () => {
    await openDialog();
    expect(folderButton().textContent).toBe("Choose folder...");
    expect(importButton().textContent).toBe("Import");
    expect(importButton().disabled).toBe(true);
    expect([...deviceType().options].map((option) => [option.textContent, option.value])).toEqual([
      ["PLC", "plc"],
      ["HMI", "hmi"],
      ["Robot", "robot"],
    ]);

    await pickFolder("/home/ada/Line 4");
    expect(folderButton().textContent).toBe("Line 4 — 3 files");
    expect(machineName().value).toBe("Line 4");
    expect(importButton().textContent).toBe("Import 3 files");
    expect(importButton().disabled).toBe(false);
    expect(inputClicks).toEqual([]);

    // A second folder replaces the files, not the name already there.
    await pickFolder("/home/ada/Hollow");
    expect(folderButton().textContent).toBe("Choose folder...");
    expect(machineName().value).toBe("Line 4");
    expect(importButton().disabled).toBe(true);
  });

  it.each([
    ["cancelled", null],
    ["unavailable", { fails: "native bridge unavailable: not running inside the desktop shell" }],
  ])("opens the web view's chooser when the native picker is %s", async (_, pick) => {
    await openDialog();
    await pickFolder(pick);
    expect(inputClicks).toEqual([folderInput()]);
    expect(folderInput().multiple).toBe(true);
    expect(folderInput().hasAttribute("webkitdirectory")).toBe(true);
    expect(folderInput().hidden).toBe(true);

    chooseInFallback([]);
    expect(folderButton().textContent).toBe("Choose folder...");
    chooseInFallback([chosenFile("Project1/main.st", "a"), chosenFile("Project1/sub/x.st", "b")]);
    expect(folderButton().textContent).toBe("Project1 — 2 files");
    expect(machineName().value).toBe("Project1");
  });

  it("says which folder cannot be listed and why, selects nothing and takes back the name it put in", async () => {
    await openDialog();
    await pickFolder("/home/ada/Line 4");
    fireEvent.change(machineName(), { target: { value: "" } });
    await pickFolder("/home/ada/Other");
    // The web view's own chooser cannot come up this late: the dialog says it instead.
    expect(inputClicks).toEqual([]);
    const alert = within(dialog()).getByRole("alert");
    expect(alert.textContent).toBe('Could not list the folder "Other/sub": failed to read directory /home/ada/Other/sub');
    expect(alert.className).toContain("text-red-600 dark:text-red-400");
    expect(folderButton().textContent).toBe("Choose folder...");
    expect(machineName().value).toBe("");
    expect(importButton().disabled).toBe(true);

    // A name the user typed stays; the next pick clears the message.
    fireEvent.change(machineName(), { target: { value: "Press 2" } });
    await pickFolder("/home/ada/Other");
    expect(machineName().value).toBe("Press 2");
    await pickFolder("/home/ada/Line 4");
    expect(within(dialog()).queryByRole("alert")).toBeNull();
    expect(folderButton().textContent).toBe("Line 4 — 3 files");
  });

  describe("a newer pick wins over a walk still under way", () => {
    // The walk of Slow waits at its listing until the test lets it go.
    let releaseSlow: () => void;
    beforeEach(() => {
      const gate = new Promise<void>((resolve) => (releaseSlow = resolve));
      page.shell.addTree("/home/ada/Slow", { "a.st": "a", "b.st": "b", "c.st": "c", "d.st": "d" }, [], gate);
    });

    it.each([
      ["a later pick that ends first", "/home/ada/Line 4", "Line 4 — 3 files"],
      ["a later pick that fails", "/home/ada/Other", "Choose folder..."],
    ])("drops the replaced walk's result after %s", async (_, later, label) => {
      await openDialog();
      picks.push("/home/ada/Slow");
      await act(async () => {
        fireEvent.click(folderButton());
      });
      await waitFor(() => expect(machineName().value).toBe("Slow"));
      expect(importButton().disabled).toBe(true);

      await pickFolder(later);
      expect(machineName().value).toBe(later === "/home/ada/Other" ? "" : "Line 4");
      await act(async () => releaseSlow());
      await act(async () => new Promise((resolve) => setTimeout(resolve, 20)));
      expect(folderButton().textContent).toBe(label);
      expect(machineName().value).toBe(later === "/home/ada/Other" ? "" : "Line 4");
    });

    it("keeps Import disabled while the newest walk runs, and uploads only its files", async () => {
      await openDialog();
      await pickFolder("/home/ada/Line 4");
      expect(importButton().disabled).toBe(false);
      picks.push("/home/ada/Slow");
      await act(async () => {
        fireEvent.click(folderButton());
      });
      await waitFor(() => expect(picks).toEqual([]));
      // The machine name of the first pick stays: it landed, so it counts as there already.
      expect(machineName().value).toBe("Line 4");
      expect(folderButton().textContent).toBe("Choose folder...");
      expect(importButton().disabled).toBe(true);

      await act(async () => releaseSlow());
      await waitFor(() => expect(folderButton().textContent).toBe("Slow — 4 files"));
      expect(importButton().disabled).toBe(false);
      let sent: RequestInit | undefined;
      server.upload = (init) => {
        sent = init;
        return new Response('{"fileCount":4,"versionNo":1}', { status: 200 });
      };
      await act(async () => {
        fireEvent.click(importButton());
      });
      await within(dialog()).findByText("Import complete");
      const names = [...(sent!.body as FormData).getAll("file")].map((file) => (file as File).name);
      expect(names).toEqual(["a.st", "b.st", "c.st", "d.st"]);
    });

    it("lets the web view's chooser replace a walk still under way", async () => {
      await openDialog();
      picks.push("/home/ada/Slow");
      await act(async () => {
        fireEvent.click(folderButton());
      });
      await waitFor(() => expect(machineName().value).toBe("Slow"));
      chooseInFallback([chosenFile("Project1/main.st", "a")]);
      expect(machineName().value).toBe("Project1");
      await act(async () => releaseSlow());
      await act(async () => new Promise((resolve) => setTimeout(resolve, 20)));
      expect(folderButton().textContent).toBe("Project1 — 1 files");
      expect(importButton().disabled).toBe(false);
    });
  });

  it.each([
    ["empty", "", false],
    ["blank", " \t ", false],
    ["padded", "  M01 ", true],
  ])("enables the import for a %s machine name: %s", async (_, name, enabled) => {
    await openDialog();
    await pickFolder("/home/ada/Line 4");
    fireEvent.change(machineName(), { target: { value: name } });
    expect(importButton().disabled).toBe(!enabled);
  });
});

describe("importing", () => {
  it("creates the target, uploads every file once and shows the outcome over the refreshed floor", async () => {
    let release!: () => void;
    let sent: RequestInit | undefined;
    server.upload = async (init) => {
      sent = init;
      await new Promise<void>((resolve) => (release = resolve));
      server.procedures["catalog.listPlants"] = [plant("IMPORT", [line("IMP", [cell(machinesOf("imp", 1))])])];
      return new Response('{"fileCount":3,"versionNo":4}', { status: 200 });
    };
    await openDialog();
    await pickFolder("/home/ada/Line 4");
    fireEvent.change(machineName(), { target: { value: " Welder 3 " } });
    fireEvent.change(deviceType(), { target: { value: "hmi" } });
    await act(async () => {
      fireEvent.click(importButton());
    });

    await within(dialog()).findByText("Uploading 3 files...");
    await waitFor(() => expect(sent).toBeDefined());
    expect(server.calls.filter((call) => call.name === "catalog.createImportTarget").map((call) => call.input)).toEqual([
      { machineName: " Welder 3 ", deviceKind: "hmi" },
    ]);
    const { platformFetch } = await import("../native/platformFetch");
    const [url] = vi.mocked(platformFetch).mock.calls.find(([address]) => String(address).endsWith("/api/agent/sync"))!;
    expect(url).toBe("http://catalog.example/api/agent/sync");
    expect(sent!.method).toBe("POST");
    expect(Object.keys(sent!.headers as Record<string, string>)).toEqual(["Authorization"]);
    expect((sent!.headers as Record<string, string>).Authorization).toMatch(/^Bearer ey/);
    const parts = [...(sent!.body as FormData).entries()];
    expect(parts.map(([name, value]) => (typeof value === "string" ? [name, value] : [name, value.name]))).toEqual([
      ["deviceId", "dev-7"],
      ["message", "Desktop import —  Welder 3 "],
      ["kind", "baseline"],
      ["file", "main.st"],
      ["file", "src/io/map.xml"],
      ["file", "empty.bin"],
    ]);

    const plantsAsked = server.batches.filter((batch) => batch.includes("catalog.listPlants")).length;
    await act(async () => release());
    await within(dialog()).findByText("Import complete");
    expect(within(dialog()).getByText("3 files imported — version 4")).toBeTruthy();
    // Both lists are asked again; the floor leaves its empty state behind the open dialog.
    await within(floor()).findByText("imp machine 1");
    expect(server.batches.filter((batch) => batch.includes("catalog.listPlants")).length).toBeGreaterThan(plantsAsked);
    expect(server.batches.some((batch) => batch.includes("catalog.listMachines") && batch.length === 2)).toBe(true);
    expect(within(dialog()).getByText("Import complete")).toBeTruthy();
  });

  it("shows an answer without a version without version text", async () => {
    server.upload = () => new Response('{"fileCount":1}', { status: 200 });
    await openDialog();
    chooseInFallback([chosenFile("P/one.st", "1")]);
    expect(importButton().textContent).toBe("Import 1 files");
    await act(async () => {
      fireEvent.click(importButton());
    });
    expect((await within(dialog()).findByText(/files imported/)).textContent).toBe("1 files imported");
  });

  it("shows a refused upload's text, keeps the fields on Try again and asks for the target again", async () => {
    server.upload = () => new Response('{"error":"Upload is larger than the limit of 10 bytes"}', { status: 413 });
    await openDialog();
    await pickFolder("/home/ada/Line 4");
    await act(async () => {
      fireEvent.click(importButton());
    });
    const message = await within(dialog()).findByText("Upload is larger than the limit of 10 bytes");
    expect(message.className).toContain("text-red-600 dark:text-red-400");
    fireEvent.click(within(dialog()).getByRole("button", { name: "Try again" }));
    expect(folderButton().textContent).toBe("Line 4 — 3 files");
    expect(machineName().value).toBe("Line 4");

    server.upload = () => new Response("<html>Bad Gateway</html>", { status: 502 });
    await act(async () => {
      fireEvent.click(importButton());
    });
    await within(dialog()).findByText("Upload failed (502)");
    expect(server.calls.filter((call) => call.name === "catalog.createImportTarget")).toHaveLength(2);
  });

  it.each([
    [
      "the import target is refused",
      () => {
        server.procedures["catalog.createImportTarget"] = () => {
          throw new Error("Machine name is required");
        };
      },
      "Machine name is required",
    ],
    [
      "the server cannot be reached",
      () => {
        server.upload = () => {
          throw "error sending request for url (http://catalog.example/api/agent/sync)";
        };
      },
      "Import failed",
    ],
    [
      "the shell refuses a body over its bound",
      () => {
        server.upload = () => {
          throw "the request body is larger than the 1 GiB limit";
        };
      },
      "The folder is too large to upload: the request body is larger than the 1 GiB limit",
    ],
  ])("fails when %s, with nothing refreshed", async (_, arrange, text) => {
    arrange();
    let uploads = 0;
    const upload = server.upload!;
    server.upload = (init) => {
      uploads += 1;
      return upload(init);
    };
    await openDialog();
    await pickFolder("/home/ada/Line 4");
    const asked = server.batches.length;
    await act(async () => {
      fireEvent.click(importButton());
    });
    await within(dialog()).findByText(text);
    expect(uploads).toBe(text === "Machine name is required" ? 0 : 1);
    expect(server.batches.slice(asked).filter((batch) => batch.includes("catalog.listPlants"))).toEqual([]);
  });
});

describe("closing", () => {
  it.each([
    ["the close button", () => fireEvent.click(within(dialog()).getByRole("button", { name: "Close" }))],
    ["the backdrop", () => fireEvent.click(screen.getByTestId("modal-backdrop"))],
  ])("closes at once with %s and empties the fields 200 ms later, even when reopened", async (_, close) => {
    await openDialog();
    await pickFolder("/home/ada/Line 4");
    fireEvent.change(deviceType(), { target: { value: "robot" } });
    // Escape is no key of the dialog's.
    fireEvent.keyDown(dialog(), { key: "Escape" });
    expect(screen.queryByRole("dialog")).toBeTruthy();

    // Only the test moves the reset's clock from here on.
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    close();
    expect(screen.queryByRole("dialog")).toBeNull();
    await act(() => vi.advanceTimersByTimeAsync(150));
    // Not findBy: the testing library waits on the faked setTimeout.
    fireEvent.click(within(floor()).getByRole("button", { name: "Import Project Folder" }));
    expect(folderButton().textContent).toBe("Line 4 — 3 files");
    await act(() => vi.advanceTimersByTimeAsync(60));
    expect(folderButton().textContent).toBe("Choose folder...");
    expect(machineName().value).toBe("");
    expect(deviceType().value).toBe("plc");
  });

  it("closes with Done, and an upload that ends after closing shows when opened next", async () => {
    let release!: () => void;
    server.upload = async () => {
      await new Promise<void>((resolve) => (release = resolve));
      return new Response('{"fileCount":3,"versionNo":9}', { status: 200 });
    };
    await openDialog();
    await pickFolder("/home/ada/Line 4");
    await act(async () => {
      fireEvent.click(importButton());
    });
    await within(dialog()).findByText("Uploading 3 files...");
    await waitFor(() => expect(release).toBeDefined());
    fireEvent.click(within(dialog()).getByRole("button", { name: "Close" }));
    await act(() => new Promise((resolve) => setTimeout(resolve, 250)));
    await act(async () => release());

    await openDialog();
    await within(dialog()).findByText("3 files imported — version 9");
    fireEvent.click(within(dialog()).getByRole("button", { name: "Done" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    await act(() => new Promise((resolve) => setTimeout(resolve, 250)));
    await openDialog();
    expect(folderButton().textContent).toBe("Choose folder...");
  });
});
