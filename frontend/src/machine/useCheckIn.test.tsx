import { act, cleanup, renderHook, waitFor } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { componentIdOf, machineIdOf, standInForTests, type SignedIn } from "../testing/standIn";
import { hookProviders, loadPage, type LoadedPage } from "../testing/testApp";

vi.mock("../native/platformFetch", () => ({ platformFetch: vi.fn() }));

const standIn = standInForTests({ demo: true });
let page: LoadedPage;
let operator: SignedIn["user"];
let machineId: string;
let componentId: string;
const succeeded = vi.fn();

type Component = { id: string; headCommit: { versionNo: bigint | number } | null; lockUser?: { id: string } | null };
const headOf = async () =>
  Number((await standIn.query<Component[]>("component.list")).find((c) => c.id === componentId)!.headCommit!.versionNo);

beforeAll(async () => {
  operator = (await standIn.signIn("operator")).user;
});

// Each test checks in on a machine of its own, so that none meets another's lock or commit.
const machines = ["SW-12", "TP-50", "SR-14"];

beforeEach(async () => {
  machineId = await machineIdOf(standIn, machines.shift()!);
  componentId = await componentIdOf(standIn, machineId, "Main Program");
  await standIn.mutate("component.checkout", { componentId });
  page = await loadPage(standIn, "operator");
  page.shell.addFile(`working/Main_Program-${componentId}/program.st`, "PROGRAM Main\n");
  page.shell.addFile(`working/Main_Program-${componentId}/lib/util.st`, "util");
});

afterEach(async () => {
  cleanup();
  page.shell.uninstall();
  succeeded.mockReset();
});

async function checkInFlow() {
  const { useCheckIn } = await import("./useCheckIn");
  const target = { componentId, componentName: "Main Program", machineId, currentUserId: operator.id, onSuccess: succeeded };
  const flow = renderHook(() => useCheckIn(target), { wrapper: await hookProviders() });
  await waitFor(() => expect(flow.result.current.filesLoading).toBe(false));
  await waitFor(() => expect(flow.result.current.changeRequests && flow.result.current.reviewers).toBeTruthy());
  return flow;
}

describe("the check-in flow", () => {
  it("reads the working folder and the machine's open change requests and other reviewers", async () => {
    const flow = await checkInFlow();
    expect(flow.result.current.files).toEqual([
      { path: "program.st", content: "PROGRAM Main\n" },
      { path: "lib/util.st", content: "util" },
    ]);
    const titles = flow.result.current.changeRequests!.map((cr) => cr.title);
    expect(titles).toContain("Add light-curtain muting for pallet entry");
    expect(titles).not.toContain("Adjust start delay after conveyor retrofit"); // closed
    const reviewers = flow.result.current.reviewers!.map((reviewer) => reviewer.displayName);
    expect(reviewers).toContain("Ravi Reviewer");
    expect(reviewers).not.toContain(operator.name);
  });

  it("submits only with a message and a change request, commits the files and drops the draft", async () => {
    const flow = await checkInFlow();
    const before = await headOf();
    const cr = flow.result.current.changeRequests![0];
    act(() => flow.result.current.set("message")("  Tune start delay \n"));
    expect(flow.result.current.canSubmit).toBe(false);
    act(() => flow.result.current.set("crId")(cr.id));
    expect(flow.result.current.canSubmit).toBe(true);
    await waitFor(() => expect(page.shell.savedDrafts?.[componentId]).toMatchObject({ message: "  Tune start delay \n" }));

    act(() => flow.result.current.submit());
    await waitFor(() => expect(succeeded).toHaveBeenCalledTimes(1));
    expect(await headOf()).toBe(before + 1);
    const { items } = await standIn.query<{ items: { message: string }[] }>("commit.listByMachine", { machineId });
    expect(items[0].message).toBe("Tune start delay");
    const sent = page.traffic.calls.find((call) => call.name === "component.checkin")!.input as { files: unknown[] };
    expect(sent.files).toEqual([
      { path: "program.st", content: "PROGRAM Main\n" },
      { path: "lib/util.st", content: "util" },
    ]);
    await waitFor(() => expect(page.shell.drafts).toEqual({}));
    expect(flow.result.current.form).toEqual({ message: "", crId: "", reviewerId: "" });
  });

  it("keeps the form and the draft when the server refuses, with its message", async () => {
    const flow = await checkInFlow();
    const cr = flow.result.current.changeRequests![0];
    // Only the server knows that nobody may review their own check-in.
    act(() => {
      flow.result.current.set("message")("Self-reviewed");
      flow.result.current.set("crId")(cr.id);
      flow.result.current.set("reviewerId")(operator.id);
    });
    act(() => flow.result.current.submit());
    await waitFor(() => expect(flow.result.current.error).toBe("The peer reviewer must be someone other than the author of the check-in"));
    expect(succeeded).not.toHaveBeenCalled();
    expect(flow.result.current.form).toEqual({ message: "Self-reviewed", crId: cr.id, reviewerId: operator.id });
    await waitFor(() => expect(page.shell.savedDrafts?.[componentId]).toEqual({ message: "Self-reviewed", crId: cr.id, reviewerId: operator.id }));
  });
});
