import { act, cleanup, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { deferred } from "../testing/deferred";
import { componentIdOf, machineIdOf, standInForTests } from "../testing/standIn";
import { formatFileSize } from "./CheckInDialog";
import { defaultHandlers, endMachineTest, hideMachine, mainId, showMachine, type Handler, type ShownMachine } from "./testMachine";

vi.mock("../native/platformFetch", () => ({ platformFetch: vi.fn() }));

// The fake server answers what no real server does on cue (failures, answers held back, a lock
// taken from under the page); the stand-in at the end serves the rest.

let shown: ShownMachine | undefined;
afterEach(endMachineTest);

const folder = `working/Main_Program-${mainId}`;
const restored = { message: "Half-written", crId: "cr-open-0001", reviewerId: "u2" };

/** Opens the dialog of "Main Program", whose lock Olivia holds. */
async function openDialog(prepare: (s: ShownMachine) => void = () => {}, handlers?: Record<string, Handler>) {
  shown = await showMachine(handlers ?? defaultHandlers());
  prepare(shown);
  fireEvent.click(await screen.findByRole("button", { name: "Check In" }));
  return screen.getByRole("dialog");
}

const messageBox = () => screen.getByLabelText("Commit Message") as HTMLTextAreaElement;
const crSelect = () => screen.getByLabelText(/^Change Request/) as HTMLSelectElement;
const reviewerSelect = () => screen.getByLabelText("Peer Reviewer (optional)") as HTMLSelectElement;
const submitButton = () => screen.getByRole("button", { name: /Submit Check-in|Submitting\.\.\./ }) as HTMLButtonElement;
const draftWrites = () => shown!.disk.commands().filter((c) => c === "plugin:store|set" || c === "plugin:store|delete");
const type = (text: string) => fireEvent.change(messageBox(), { target: { value: text } });

/** Waits for the save that follows the draft's read, then lets the test drive the clock. */
async function settleThenFakeTimers() {
  await waitFor(() => expect(draftWrites()).toHaveLength(1));
  vi.useFakeTimers();
}

describe("file sizes", () => {
  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1.0 KB"],
    [1280, "1.3 KB"],
    [1536, "1.5 KB"],
    [1075, "1.0 KB"],
    [1076, "1.1 KB"],
    [1048576, "1024.0 KB"],
  ])("%i units read %s", (units, text) => {
    expect(formatFileSize(units)).toBe(text);
  });
});

describe("drafts in the dialog", () => {
  it("saves nothing before the draft is read, then restores it over typed text and writes it again", async () => {
    const gate = deferred();
    await openDialog((s) => {
      s.disk.drafts[mainId] = restored;
      s.disk.draftGate = gate.promise;
    });
    await screen.findByText("CR-2025-101 — Add light-curtain muting");
    type("typed early");
    await new Promise((r) => setTimeout(r, 700));
    expect(draftWrites()).toEqual([]);

    gate.resolve();
    await waitFor(() => expect(messageBox().value).toBe("Half-written"));
    expect(crSelect().value).toBe("cr-open-0001");
    await waitFor(() => expect(reviewerSelect().value).toBe("u2"));
    expect(screen.getByText("This commit will require peer review")).toBeTruthy();
    await waitFor(() => expect(shown!.disk.savedDrafts).toEqual({ [mainId]: restored }));
    expect(draftWrites()).toEqual(["plugin:store|set"]);
  });

  it("autosaves 500 ms after the last change, untrimmed", async () => {
    await openDialog();
    await settleThenFakeTimers();
    type("  fix");
    await act(async () => vi.advanceTimersByTimeAsync(300));
    type("  fix interlock  ");
    await act(async () => vi.advanceTimersByTimeAsync(499));
    expect(draftWrites()).toHaveLength(1);
    await act(async () => vi.advanceTimersByTimeAsync(1));
    expect(shown!.disk.savedDrafts).toEqual({ [mainId]: { message: "  fix interlock  ", crId: "", reviewerId: "" } });
    expect(draftWrites()).toHaveLength(2);

    // Emptying every field removes the draft.
    type("");
    await act(async () => vi.advanceTimersByTimeAsync(500));
    expect(shown!.disk.savedDrafts).toEqual({});
  });

  it.each([
    ["Cancel", () => fireEvent.click(screen.getByRole("button", { name: "Cancel" }))],
    ["the X button", () => fireEvent.click(screen.getByRole("button", { name: "Close" }))],
    ["Escape", () => fireEvent.keyDown(messageBox(), { key: "Escape" })],
  ])("closing with %s saves the pending draft at once, and reopening restores it", async (_, close) => {
    await openDialog();
    await settleThenFakeTimers();
    type("last keystrokes");
    await act(async () => vi.advanceTimersByTimeAsync(100));
    act(close);
    expect(screen.queryByRole("dialog")).toBeNull();
    await act(async () => vi.advanceTimersByTimeAsync(0));
    expect(shown!.disk.savedDrafts).toEqual({ [mainId]: { message: "last keystrokes", crId: "", reviewerId: "" } });
    await act(async () => vi.advanceTimersByTimeAsync(1000));
    expect(draftWrites()).toHaveLength(2); // the cancelled timer never fires again

    vi.useRealTimers();
    fireEvent.click(screen.getByRole("button", { name: "Check In" }));
    await waitFor(() => expect(messageBox().value).toBe("last keystrokes"));
  });

  it("takes Escape only while the focus is inside the dialog", async () => {
    await openDialog();
    fireEvent.keyDown(document.body, { key: "Escape" });
    expect(screen.getByRole("dialog")).toBeTruthy();
    messageBox().focus();
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});

describe("choices", () => {
  it("keeps and sends a restored change request and reviewer that the lists no longer hold", async () => {
    await openDialog((s) => {
      s.disk.drafts[mainId] = { message: " gone ", crId: "cr-closed", reviewerId: "u-left" };
    });
    await waitFor(() => expect(messageBox().value).toBe(" gone "));
    expect(crSelect().value).toBe("");
    expect(screen.getByText("This commit will require peer review")).toBeTruthy();
    await waitFor(() => expect(submitButton().disabled).toBe(false));
    fireEvent.click(submitButton());
    await screen.findByText("Check-in complete");
    expect(shown!.rpc.calls.find((c) => c.name === "component.checkin")?.envelope.json).toMatchObject({
      message: "gone",
      crId: "cr-closed",
      reviewerId: "u-left",
    });
  });
});

describe("files", () => {
  it("lists the working folder's files with their sizes", async () => {
    await openDialog((s) => {
      s.disk.addFile(`${folder}/program.st`, "x".repeat(1536));
      s.disk.addFile(`${folder}/lib/util.st`, "ü".repeat(1023));
    });
    const list = await screen.findByRole("list", { name: "Files to upload" });
    expect(within(list).getAllByRole("listitem").map((item) => item.textContent)).toEqual(["program.st1.5 KB", "lib/util.st1023 B"]);
  });

});

describe("submitting", () => {
  it("is enabled only with a non-blank message and a change request", async () => {
    await openDialog();
    await screen.findByText("CR-2025-101 — Add light-curtain muting");
    expect(submitButton().disabled).toBe(true);
    type(" \t\u00a0\u2003\n");
    fireEvent.change(crSelect(), { target: { value: "cr-open-0001" } });
    expect(submitButton().disabled).toBe(true);
    type(" ok ");
    expect(submitButton().disabled).toBe(false);
    fireEvent.change(crSelect(), { target: { value: "" } });
    expect(submitButton().disabled).toBe(true);
  });

  it("sends the trimmed message with files and reviewer, then toasts, closes, refreshes and drops the draft", async () => {
    const answer = deferred<{ commitId: string; versionNo: bigint }>();
    await openDialog(
      (s) => {
        s.disk.addFile(`${folder}/program.st`, "PROGRAM Main\n");
        s.disk.addFile(`${folder}/lib/util.st`, "util");
      },
      { ...defaultHandlers(), "component.checkin": () => answer.promise },
    );
    await screen.findByText("Ravi Reviewer (reviewer@quillbrace.example)");
    await screen.findByText("lib/util.st");
    fireEvent.change(crSelect(), { target: { value: "cr-open-0001" } });
    fireEvent.change(reviewerSelect(), { target: { value: "u2" } });
    type("  Tune start delay \n");
    await waitFor(() => expect(shown!.disk.savedDrafts?.[mainId]).toMatchObject({ message: "  Tune start delay \n" }));
    type("  Tune start delay\n"); // a pending autosave that the success must cancel
    const listsBefore = shown!.rpc.count("component.list");
    fireEvent.click(submitButton());
    await waitFor(() => expect(submitButton().textContent).toBe("Submitting..."));
    expect(submitButton().disabled).toBe(true);

    answer.resolve({ commitId: "c9", versionNo: 12345678901234567890n });
    expect(await screen.findByText("Check-in complete")).toBeTruthy();
    expect(screen.getByText("Version 12345678901234567890 committed (2 files uploaded)")).toBeTruthy();
    expect(screen.queryByRole("dialog")).toBeNull();
    await waitFor(() => expect(shown!.rpc.count("component.list")).toBe(listsBefore + 1));
    expect(shown!.rpc.calls.find((c) => c.name === "component.checkin")?.envelope.json).toEqual({
      componentId: mainId,
      message: "Tune start delay",
      crId: "cr-open-0001",
      reviewerId: "u2",
      files: [
        { path: "program.st", content: "PROGRAM Main\n" },
        { path: "lib/util.st", content: "util" },
      ],
    });
    await waitFor(() => expect(shown!.disk.savedDrafts).toEqual({}));
    await new Promise((r) => setTimeout(r, 700));
    expect(shown!.disk.drafts).toEqual({});
    expect(draftWrites().at(-1)).toBe("plugin:store|delete");
  });

  it("waits for the working folder's read before it can submit, and counts the files it sent", async () => {
    const read = deferred();
    await openDialog((s) => {
      s.disk.drafts[mainId] = restored;
      s.disk.addFile(`${folder}/program.st`, "PROGRAM Main\n");
      s.disk.addFile(`${folder}/lib/util.st`, "util");
      s.disk.fsGate = read.promise;
    });
    await waitFor(() => expect(messageBox().value).toBe("Half-written"));
    expect(screen.getByText("Reading working directory...")).toBeTruthy();
    expect(submitButton().disabled).toBe(true);
    fireEvent.click(submitButton());
    await new Promise((r) => setTimeout(r, 50));
    expect(shown!.rpc.count("component.checkin")).toBe(0);

    read.resolve();
    await screen.findByText("lib/util.st");
    expect(submitButton().disabled).toBe(false);
    fireEvent.click(submitButton());
    expect(await screen.findByText("Version 4 committed (2 files uploaded)")).toBeTruthy();
    const sent = shown!.rpc.calls.find((c) => c.name === "component.checkin")!.envelope.json as { files: unknown[] };
    expect(sent.files).toHaveLength(2);
  });

  it("never writes the old draft back from a dialog reopened while its check-in was under way", async () => {
    const answer = deferred<{ commitId: string; versionNo: bigint }>();
    await openDialog((s) => (s.disk.drafts[mainId] = restored), { ...defaultHandlers(), "component.checkin": () => answer.promise });
    await waitFor(() => expect(submitButton().disabled).toBe(false));
    fireEvent.click(submitButton());
    await waitFor(() => expect(shown!.rpc.count("component.checkin")).toBe(1));
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));

    // Reopened before the answer: it reads the draft that is still stored, and its own save of
    // it is still pending when the success removes the draft.
    fireEvent.click(screen.getByRole("button", { name: "Check In" }));
    await waitFor(() => expect(messageBox().value).toBe("Half-written"));
    answer.resolve({ commitId: "c9", versionNo: 4n });
    expect(await screen.findByText("Version 4 committed (0 files uploaded)")).toBeTruthy();
    await new Promise((r) => setTimeout(r, 700));
    expect(shown!.disk.drafts).toEqual({});
    expect(shown!.disk.savedDrafts).toEqual({});
  });

  it("keeps the form and the draft when the server refuses, showing why", async () => {
    await openDialog(() => {}, {
      ...defaultHandlers(),
      "component.checkin": () => {
        throw new Error("Main Program is checked out by Ravi Reviewer");
      },
    });
    await screen.findByText("CR-2025-101 — Add light-curtain muting");
    fireEvent.change(crSelect(), { target: { value: "cr-open-0001" } });
    type("Refused");
    await waitFor(() => expect(shown!.disk.savedDrafts?.[mainId]).toMatchObject({ message: "Refused" }));
    fireEvent.click(submitButton());
    expect(await screen.findByText("Check-in failed")).toBeTruthy();
    expect(within(screen.getByRole("dialog")).getByRole("alert").textContent).toBe("Main Program is checked out by Ravi Reviewer");
    expect(messageBox().value).toBe("Refused");
    expect(crSelect().value).toBe("cr-open-0001");
    expect(submitButton().disabled).toBe(false);
    expect(shown!.disk.drafts[mainId]).toEqual({ message: "Refused", crId: "cr-open-0001", reviewerId: "" });
  });
});

describe("on the stand-in server", () => {
  // One server for these tests: each checks in on a machine of its own.
  const standIn = standInForTests({ demo: true });

  /** Opens the dialog of the machine's "Main Program", checked out by the operator first. */
  async function openOn(code: string, prepare: (s: ShownMachine, componentId: string) => void = () => {}) {
    const id = await machineIdOf(standIn, code);
    const componentId = await componentIdOf(standIn, id, "Main Program");
    await standIn.mutate("component.checkout", { componentId });
    shown = await showMachine(standIn, `/machines/${id}`);
    prepare(shown, componentId);
    fireEvent.click(await screen.findByRole("button", { name: "Check In" }));
    return { id, componentId };
  }

  it("labels change requests and reviewers, and asks for the machine's open ones", async () => {
    const { id } = await openOn("SW-12");
    const operator = (await standIn.signIn("operator")).user;
    // The open one has an external id, the one in review none; the list keeps the server's order.
    const crs = await standIn.query<{ id: string; externalId: string | null }[]>("cr.listByMachine", { machineId: id, activeOnly: true });
    const label = (cr: (typeof crs)[number]) =>
      cr.externalId ? `${cr.externalId} — Add light-curtain muting for pallet entry` : `${cr.id.slice(0, 8)} — Replace worn proximity sensor on station 3`;
    expect(crs.filter((cr) => cr.externalId)).toHaveLength(1);
    await screen.findByText(label(crs[0]));
    expect(Array.from(crSelect().options).map((o) => [o.value, o.text])).toEqual([
      ["", "— Select a change request —"],
      ...crs.map((cr) => [cr.id, label(cr)]),
    ]);
    await screen.findByText("Ravi Reviewer (reviewer@quillbrace.example)");
    expect(Array.from(reviewerSelect().options).map((o) => o.text)).toEqual([
      "No reviewer",
      "Ravi Reviewer (reviewer@quillbrace.example)",
      "Ada Admin (admin@quillbrace.example)",
      "Jonas Becker (jonas.becker@quillbrace.example)",
      "Mei Lin (mei.lin@quillbrace.example)",
      "Carlos Ortega (carlos.ortega@quillbrace.example)",
    ]);
    const calls = shown!.rpc.calls;
    expect(calls.find((c) => c.name === "cr.listByMachine")?.envelope.json).toEqual({ machineId: id, activeOnly: true });
    expect(calls.find((c) => c.name === "catalog.listReviewers")?.envelope.json).toEqual({ excludeUserId: operator.id });
  });

  it("warns instead of a list when the machine has no open change request", async () => {
    await openOn("PZ-54");
    expect(await screen.findByText("No open change requests for this machine. Create a CR before checking in.")).toBeTruthy();
    expect(screen.queryByText("— Select a change request —")).toBeNull();
    type("message");
    expect(submitButton().disabled).toBe(true);
  });

  it("warns about an empty folder and reports an unreadable one, still allowing a check-in", async () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    await openOn("CO-22", (s, componentId) => s.disk.addFolder(`working/Main_Program-${componentId}`));
    expect(await screen.findByText("No files found in working directory")).toBeTruthy();
    cleanup();
    hideMachine(shown);

    const { componentId } = await openOn("DT-20", (s, id) => {
      s.disk.addFile(`working/Main_Program-${id}/program.st`, "ok");
      s.disk.addUnreadable(`working/Main_Program-${id}/locked.st`);
    });
    expect(await screen.findByText("Could not read working directory")).toBeTruthy();
    expect(errors).toHaveBeenCalledWith("Failed to read working files", expect.stringContaining("Permission denied"));
    await waitFor(() => expect(crSelect().options.length).toBeGreaterThan(1));
    const cr = crSelect().options[1].value;
    fireEvent.change(crSelect(), { target: { value: cr } });
    type("Without files");
    const head = (await standIn.query<{ id: string; headCommit: { versionNo: bigint } }[]>("component.list")).find((c) => c.id === componentId)!;
    fireEvent.click(submitButton());
    expect(await screen.findByText(`Version ${head.headCommit.versionNo + 1n} committed (0 files uploaded)`)).toBeTruthy();
    const envelope = shown!.rpc.calls.find((c) => c.name === "component.checkin")!.envelope;
    expect(envelope.json).toEqual({ componentId, message: "Without files", crId: cr, reviewerId: null, files: null });
    expect(envelope.meta).toMatchObject({ values: { reviewerId: ["undefined"], files: ["undefined"] } });
  });
});
