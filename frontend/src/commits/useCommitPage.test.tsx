import { act, cleanup, renderHook, waitFor } from "@testing-library/react";
import { useLocation } from "react-router";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { machineIdOf, standInForTests } from "../testing/standIn";
import { hookProviders, loadPage, type LoadedPage } from "../testing/testApp";

vi.mock("../native/platformFetch", () => ({ platformFetch: vi.fn() }));

// One server for these tests: each works on a machine of its own.
const standIn = standInForTests({ demo: true });
let page: LoadedPage;

beforeEach(async () => {
  page = await loadPage(standIn, "operator");
});

afterEach(async () => {
  cleanup();
  page.shell.uninstall();
  vi.restoreAllMocks();
});

type Listed = { id: string; kind: string; versionNo: bigint };

/** The machine's commits, newest first. */
async function commitsOf(code: string): Promise<Listed[]> {
  const machineId = await machineIdOf(standIn, code);
  return (await standIn.query<{ items: Listed[] }>("commit.listByMachine", { machineId })).items;
}

async function commitPage(id: string) {
  const { useCommitPage, driftState } = await import("./useCommitPage");
  const { toast } = await import("sonner");
  const toasts = { success: vi.spyOn(toast, "success"), error: vi.spyOn(toast, "error") };
  const view = renderHook(({ shown }) => ({ page: useCommitPage(shown), path: useLocation().pathname }), {
    wrapper: await hookProviders(`/commits/${id}`),
    initialProps: { shown: id },
  });
  await waitFor(() => expect(view.result.current.page.commit?.id).toBe(id));
  return { view, driftState, toasts };
}

describe("the commit page's actions", () => {
  it("acknowledges a drift with the trimmed reason and shows it once the server has it", async () => {
    const drift = (await commitsOf("SW-12")).find((c) => c.kind === "auto_backup_drift")!;
    const { view, driftState, toasts } = await commitPage(drift.id);
    expect(driftState(view.result.current.page.commit!)).toEqual({ drift: true, acknowledged: false, reason: undefined });

    act(() => view.result.current.page.openForm());
    expect(view.result.current.page.formOpen).toBe(true);
    act(() => view.result.current.page.setReasonText(" \n "));
    expect(view.result.current.page.canAcknowledge).toBe(false);
    act(() => view.result.current.page.setReasonText("  Planned retune  "));
    expect(view.result.current.page.canAcknowledge).toBe(true);
    act(() => view.result.current.page.acknowledge());

    await waitFor(() => expect(toasts.success).toHaveBeenCalledWith("Drift acknowledged"));
    expect(view.result.current.page).toMatchObject({ formOpen: false, reasonText: "" });
    await waitFor(() =>
      expect(driftState(view.result.current.page.commit!)).toEqual({ drift: true, acknowledged: true, reason: "Planned retune" }),
    );
  });

  it("keeps the form and the reason when the server refuses, with its message", async () => {
    const drift = (await commitsOf("MS-30")).find((c) => c.kind === "auto_backup_drift")!;
    const { view, toasts } = await commitPage(drift.id);
    act(() => view.result.current.page.openForm());
    act(() => view.result.current.page.setReasonText("Again"));
    act(() => view.result.current.page.acknowledge());
    await waitFor(() => expect(toasts.error).toHaveBeenCalledWith(`Drift of v${drift.versionNo} is already acknowledged`));
    expect(view.result.current.page).toMatchObject({ formOpen: true, reasonText: "Again", saving: false, canAcknowledge: true });
  });

  it("closes the restore dialog on another commit, and opens the restored commit", async () => {
    const [newest, older] = await commitsOf("FS-10");
    const { view } = await commitPage(newest.id);
    act(() => view.result.current.page.openRestore());
    expect(view.result.current.page.restoreOpen).toBe(true);
    view.rerender({ shown: older.id });
    expect(view.result.current.page.restoreOpen).toBe(false);
    view.rerender({ shown: newest.id });
    expect(view.result.current.page.restoreOpen).toBe(false);

    act(() => view.result.current.page.openRestore());
    act(() => view.result.current.page.restored("c-new"));
    expect(view.result.current.page.restoreOpen).toBe(false);
    expect(view.result.current.path).toBe("/commits/c-new");
  });

  it("finds no commit for an unknown id", async () => {
    const { useCommitPage } = await import("./useCommitPage");
    const view = renderHook(() => useCommitPage("no-such-commit"), { wrapper: await hookProviders() });
    await waitFor(() => expect(view.result.current.query.isLoading).toBe(false));
    expect(view.result.current.commit).toBeUndefined();
    expect(view.result.current.query.error?.message).toMatch(/no-such-commit/);
  });
});
