import { act, cleanup, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { Route } from "react-router";
import { afterEach, describe, expect, it, vi } from "vitest";
import { machineIdOf, standInForTests, type StandIn } from "../testing/standIn";
import { createFakeServer, router, showSignedIn, type FakeServer, type LoadedPage } from "../testing/testApp";
import { acknowledgementReason, driftState } from "./useCommitPage";
import { detail } from "./testCommits";

vi.mock("../native/platformFetch", () => ({ platformFetch: vi.fn() }));

// The fake server answers what no real server does on cue (failures, answers held back, records
// of odd shapes); the stand-in at the end serves the rest.

let page: LoadedPage | undefined;
afterEach(() => {
  cleanup();
  page?.shell.uninstall();
  document.title = "";
});

async function showCommit(server: FakeServer | StandIn, id = "c5") {
  page = await showSignedIn(server, () => import("./CommitPage"), `/commits/${id}`, ({ CommitPage }) => (
    <Route path="/commits/:id" element={<CommitPage />} />
  ));
}

/** A server holding these commits by id; `commit.get` of any other id fails as the server does. */
function commitServer(commits: Record<string, unknown>[], extra: Record<string, unknown> = {}) {
  const byId = new Map(commits.map((c) => [c.id as string, c]));
  return createFakeServer({
    "commit.get": (input: unknown) => {
      const found = byId.get((input as { id: string }).id);
      if (!found) throw new Error(`Commit not found: ${(input as { id: string }).id}`);
      return found;
    },
    ...extra,
  });
}

const getCalls = (server: FakeServer, name: string) => server.calls.filter((c) => c.name === name).map((c) => c.input);
const button = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;
const crumbs = () => within(screen.getByRole("navigation", { name: "Breadcrumb" })).getAllByText(/./).map((e) => [e.textContent, e.getAttribute("href")]);
const fact = (label: string) => screen.getByText(label).parentElement!.textContent;

describe("drift rules", () => {
  it.each([
    ["auto_backup_drift", [], { drift: true, acknowledged: false, reason: undefined }],
    ["auto_backup_drift", ["drift:acknowledged", "reason: approved", "reason: later"], { drift: true, acknowledged: true, reason: "approved" }],
    ["auto_backup_drift", ["drift:acknowledged"], { drift: true, acknowledged: true, reason: undefined }],
    ["auto_backup_drift", ["reason: without the mark"], { drift: true, acknowledged: false, reason: "without the mark" }],
    ["auto_backup_drift", ["drift:acknowledged ", "reason:no blank"], { drift: true, acknowledged: false, reason: undefined }],
    ["manual", ["drift:acknowledged", "reason: x"], { drift: false, acknowledged: false, reason: undefined }],
    [undefined, ["drift:acknowledged"], { drift: false, acknowledged: false, reason: undefined }],
  ])("%s with %j", (kind, tags, expected) => {
    expect(driftState({ kind, tags: tags.map((name) => ({ name })) })).toEqual(expected);
  });

  it.each([
    ["", undefined],
    [" \n\t ", undefined],
    ["  was intended  ", "was intended"],
    ["\n line one\n  line two \n", "line one\n  line two"],
  ])("reason %j sends %j", (text, sent) => {
    expect(acknowledgementReason(text)).toBe(sent);
  });
});

describe("commit page", () => {
  it("shows the whole commit: trail, heading, actions and cards", async () => {
    const big = 123456789012345678901234567890n;
    const server = commitServer([
      detail({
        id: "c9",
        versionNo: big,
        kind: "manual",
        message: "Longer start delay",
        reviewer: { id: "u3", displayName: "Mei Lin" },
        parentCommit: { id: "c8", versionNo: big - 1n, treeSha: "fedcba9876543210fedcba" },
        tags: [{ name: "drift:acknowledged" }],
        crCommits: [
          { changeRequest: { id: "0a1b2c3d4e5f", externalId: "CR-2025-101", title: "Adjust start delay", status: "closed" } },
          { changeRequest: { id: "99887766554433", externalId: null, title: "Replace sensor", status: "in_review" } },
        ],
        signatures: [{ roleCode: "author", signedAt: new Date("2026-01-02T10:00:00Z") }, { roleCode: "reviewer", signedAt: new Date("2026-01-03T10:00:00Z") }],
      }),
    ]);
    await showCommit(server, "c9");
    await screen.findByText("Longer start delay");

    const digits = "123456789012345678901234567890";
    expect(document.title).toBe(`Commit v${digits} — quillBrace`);
    expect(crumbs()).toEqual([
      ["Factory Floor", "/dashboard"],
      ["Spot Welder SW-12", "/machines/m1"],
      [`Commit v${digits}`, null],
    ]);
    expect(screen.getByText(`v${digits} · 2h ago`)).toBeTruthy();
    expect(screen.getByRole("heading", { level: 1 }).parentElement!.textContent).toContain("Manual");
    // A manual commit shows no drift box, whatever its tags.
    expect(screen.queryByText(/Drift acknowledged|Unacknowledged drift/)).toBeNull();

    expect(screen.getByRole("link", { name: "Compare with Parent" }).getAttribute("href")).toBe("/commits/c9/compare?to=c8");
    expect(screen.getByRole("link", { name: "Parent: v123456789012345678901234567889" }).getAttribute("href")).toBe("/commits/c8");
    expect(screen.getByText("(fedcba987654)")).toBeTruthy();

    expect(fact("Author:")).toBe("Author:Jonas Becker");
    expect(fact("Tree SHA:")).toBe("Tree SHA:0123456789abcdef");
    expect(fact("Reviewer:")).toBe("Reviewer:Mei Lin");
    expect(fact("Component:")).toBe("Component:Main Program (plc_program)");
    expect(fact("Device:")).toBe("Device:Aldermark Quill 42F");
    expect(fact("Machine:")).toBe("Machine:Spot Welder SW-12 (SW-12)");

    const crs = within(screen.getByText("Linked Change Requests").parentElement!).getAllByText(/./, { selector: "div > span.font-medium" });
    expect(crs.map((label) => label.parentElement!.textContent)).toEqual(["CR-2025-101Adjust start delayclosed", "99887766Replace sensorin_review"]);
    const signatures = screen.getByText("Signatures").parentElement!;
    expect(within(signatures).getByText("author").nextSibling!.textContent).toBe(new Date("2026-01-02T10:00:00Z").toLocaleString());
  });

  it("falls back for every missing part", async () => {
    const server = commitServer([
      detail({ id: "c1", kind: "baseline", message: "", author: null, treeSha: null, component: null, parentCommit: null, tags: null, crCommits: null, signatures: null }),
      detail({ id: "c2", kind: "baseline", component: { name: "Main", kind: "plc", device: { vendor: null, model: "BH Kappa 4", machine: { id: "m7", name: "", code: null } } } }),
      detail({ id: "c3", kind: "baseline", component: { name: "Main", kind: "plc", device: { vendor: "Brennholt", model: null, machine: null } } }),
    ]);
    await showCommit(server, "c1");
    await screen.findByText("No message");
    expect(crumbs()).toEqual([
      ["Factory Floor", "/dashboard"],
      ["Commit v5", null],
    ]);
    expect(fact("Author:")).toBe("Author:Unknown");
    expect(fact("Tree SHA:")).toBe("Tree SHA:—");
    expect(fact("Component:")).toBe("Component:— (—)");
    expect(fact("Device:")).toBe("Device:— ");
    expect(fact("Machine:")).toBe("Machine:— (—)");
    expect(screen.queryByText("Reviewer:")).toBeNull();
    for (const absent of ["Compare with Parent", "Version Chain", "Linked Change Requests", "Signatures"]) {
      expect(screen.queryByText(absent)).toBeNull();
    }

    act(() => router.navigate!("/commits/c2"));
    await screen.findByText("Device:");
    await waitFor(() => expect(fact("Device:")).toBe("Device:— BH Kappa 4"));
    expect(crumbs()[1]).toEqual(["Machine", "/machines/m7"]);
    act(() => router.navigate!("/commits/c3"));
    await waitFor(() => expect(fact("Device:")).toBe("Device:Brennholt "));
  });
});

describe("missing nested parts", () => {
  // Each one of these once emptied the whole window.
  it.each([
    ["a linked change request that is null", { crCommits: [{ changeRequest: null }, { changeRequest: { id: "0a1b2c3d4e5f", title: "Kept", status: "open" } }] }, "Linked Change Requests", ["—", "0a1b2c3dKeptopen"]],
    ["a link without its change request", { crCommits: [{}] }, "Linked Change Requests", ["—"]],
    ["a change request without id, title or status", { crCommits: [{ changeRequest: { externalId: null } }] }, "Linked Change Requests", ["—"]],
    ["a signature without roleCode", { signatures: [{ signedAt: new Date("2026-01-02T10:00:00Z") }] }, "Signatures", [`—${new Date("2026-01-02T10:00:00Z").toLocaleString()}`]],
    ["a signature that is null", { signatures: [null] }, "Signatures", ["——"]],
    ["a tag without name", { tags: [{}, { name: "drift:acknowledged" }, { name: null }, { name: "reason: still read" }] }, undefined, []],
    ["a tag that is null", { tags: [null, { name: "drift:acknowledged" }, { name: "reason: still read" }] }, undefined, []],
    ["a parent without its version and hash", { parentCommit: { id: "c4" } }, "Version Chain", ["Parent: v (—)"]],
  ])("%s still shows the page", async (_name, overrides, card, lines) => {
    await showCommit(commitServer([detail({ id: "c7", message: "Odd commit", ...overrides })]), "c7");
    expect(await screen.findByText("Odd commit")).toBeTruthy();
    if (card === undefined) {
      expect(screen.getByText("Drift acknowledged")).toBeTruthy();
      expect(screen.getByText("still read")).toBeTruthy();
      return;
    }
    const rows = [...screen.getByText(card).nextElementSibling!.children].map((row) => row.textContent);
    expect(rows).toEqual(lines);
  });
});

describe("drift acknowledgement", () => {
  const acknowledgedAfter = (server: FakeServer, commits: Record<string, Record<string, unknown>>) => {
    server.procedures["commit.acknowledgeDrift"] = (input: unknown) => {
      const { commitId, reason } = input as { commitId: string; reason: string };
      commits[commitId].tags = [{ name: "drift:acknowledged" }, { name: `reason: ${reason}` }];
      return { commitId, tags: [] };
    };
  };

  it("keeps the form and the reason when the server refuses, and shows its message", async () => {
    let answer: (() => void) | undefined;
    const server = commitServer([detail()], {
      "commit.acknowledgeDrift": async () => {
        await new Promise<void>((r) => (answer = r));
        throw new Error("Drift of v5 is already acknowledged");
      },
    });
    await showCommit(server);
    fireEvent.click(await screen.findByRole("button", { name: "Mark as Intentional" }));
    fireEvent.change(screen.getByRole("textbox"), { target: { value: "typed reason" } });
    fireEvent.click(button("Confirm Acknowledgement"));
    await waitFor(() => expect(button("Saving...").disabled).toBe(true));
    await waitFor(() => expect(answer).toBeDefined());
    answer!();
    expect(await screen.findByText("Drift of v5 is already acknowledged", { selector: "[data-title]" })).toBeTruthy();
    expect((screen.getByRole("textbox") as HTMLTextAreaElement).value).toBe("typed reason");
    expect(button("Confirm Acknowledgement").disabled).toBe(false);
    expect(getCalls(server, "commit.acknowledgeDrift")).toHaveLength(1);
  });

  it("empties the reason on Cancel", async () => {
    await showCommit(commitServer([detail()]));
    fireEvent.click(await screen.findByRole("button", { name: "Mark as Intentional" }));
    fireEvent.change(screen.getByRole("textbox"), { target: { value: "half a thought" } });
    fireEvent.click(button("Cancel"));
    expect(screen.queryByRole("textbox")).toBeNull();
    fireEvent.click(button("Mark as Intentional"));
    expect((screen.getByRole("textbox") as HTMLTextAreaElement).value).toBe("");
  });

  it("keeps an open form with its reason on the parent, and acknowledges the parent there", async () => {
    const child = detail();
    const parent = detail({ id: "c4", versionNo: 4n, message: "Earlier drift", parentCommit: null });
    const server = commitServer([child, parent]);
    acknowledgedAfter(server, { c5: child, c4: parent });
    await showCommit(server);
    fireEvent.click(await screen.findByRole("button", { name: "Mark as Intentional" }));
    fireEvent.change(screen.getByRole("textbox"), { target: { value: "both intended" } });

    fireEvent.click(screen.getByRole("link", { name: "Parent: v4" }));
    expect(await screen.findByText("Earlier drift")).toBeTruthy();
    expect(router.path).toBe("/commits/c4");
    expect((screen.getByRole("textbox") as HTMLTextAreaElement).value).toBe("both intended");
    fireEvent.click(button("Confirm Acknowledgement"));
    await screen.findByText("both intended");
    expect(getCalls(server, "commit.acknowledgeDrift")).toEqual([{ commitId: "c4", reason: "both intended" }]);
    expect(child.tags).toEqual([]);
  });
  it("leaves the form of another commit alone while an acknowledgement is under way", async () => {
    const child = detail();
    const parent = detail({ id: "c4", versionNo: 4n, message: "Earlier drift", parentCommit: null });
    const server = commitServer([child, parent]);
    const answers: (() => void)[] = [];
    acknowledgedAfter(server, { c5: child, c4: parent });
    const accept = server.procedures["commit.acknowledgeDrift"] as (input: unknown) => unknown;
    // Each acknowledgement waits for the test to let its answer go.
    server.procedures["commit.acknowledgeDrift"] = async (input: unknown) => {
      await new Promise<void>((r) => answers.push(r));
      return accept(input);
    };
    await showCommit(server);
    fireEvent.click(await screen.findByRole("button", { name: "Mark as Intentional" }));
    fireEvent.change(screen.getByRole("textbox"), { target: { value: "child intended" } });
    fireEvent.click(button("Confirm Acknowledgement"));
    await waitFor(() => expect(answers).toHaveLength(1));
    expect(button("Saving...").disabled).toBe(true);

    fireEvent.click(screen.getByRole("link", { name: "Parent: v4" }));
    expect(await screen.findByText("Earlier drift")).toBeTruthy();
    expect(button("Confirm Acknowledgement").disabled).toBe(false);
    fireEvent.change(screen.getByRole("textbox"), { target: { value: "parent intended" } });

    answers[0]();
    expect(await screen.findByText("Drift acknowledged", { selector: "[data-title]" })).toBeTruthy();
    expect((screen.getByRole("textbox") as HTMLTextAreaElement).value).toBe("parent intended");
    expect(button("Confirm Acknowledgement").disabled).toBe(false);
    expect(child.tags).toEqual([{ name: "drift:acknowledged" }, { name: "reason: child intended" }]);
    expect(parent.tags).toEqual([]);

    // Back on the child, the page shows its acknowledgement; the parent's is still to come.
    act(() => router.navigate!("/commits/c5"));
    expect(await screen.findByText("child intended")).toBeTruthy();
    expect(screen.queryByText(/Unacknowledged drift/)).toBeNull();
  });
});

describe("restore", () => {
  const changeRequests = [
    { id: "0a1b2c3d4e5f6071", externalId: "CR-2025-102", title: "Add light-curtain muting", status: "open" },
    { id: "f0e1d2c3b4a59687", externalId: null, title: "Replace worn sensor", status: "in_review" },
  ];

  it("restores under the chosen change request and opens the new commit as a new history entry", async () => {
    let attempts = 0;
    const restored = detail({ id: "c6", versionNo: 6n, kind: "restore", message: "Restore v5" });
    const server = commitServer([detail(), restored], {
      "cr.listByMachine": changeRequests,
      "commit.restore": () => {
        attempts += 1;
        if (attempts === 1) throw new Error("Change request CR-2025-102 belongs to another machine");
        return { commitId: "c6", versionNo: 6n };
      },
    });
    await showCommit(server);
    fireEvent.click(await screen.findByRole("button", { name: "Restore" }));
    const dialog = screen.getByRole("dialog", { name: "Restore Commit" });
    const select = within(dialog).getByLabelText("Change Request") as HTMLSelectElement;
    await waitFor(() => expect(select.options).toHaveLength(3));
    expect([...select.options].map((o) => [o.value, o.textContent])).toEqual([
      ["", "Select a CR..."],
      ["0a1b2c3d4e5f6071", "CR-2025-102 — Add light-curtain muting"],
      ["f0e1d2c3b4a59687", "f0e1d2c3 — Replace worn sensor"],
    ]);
    expect(getCalls(server, "cr.listByMachine")).toEqual([{ machineId: "m1", activeOnly: true }]);
    const restore = () => within(dialog).getByRole("button", { name: /^Restor/ }) as HTMLButtonElement;
    expect(restore().disabled).toBe(true);

    fireEvent.change(select, { target: { value: "0a1b2c3d4e5f6071" } });
    fireEvent.click(restore());
    expect(await within(dialog).findByRole("alert")).toHaveProperty("textContent", "Change request CR-2025-102 belongs to another machine");
    expect(select.value).toBe("0a1b2c3d4e5f6071");

    fireEvent.click(restore());
    expect(await screen.findByText("Restore v5")).toBeTruthy();
    expect(document.activeElement).toBe(screen.getByRole("heading", { level: 1, name: "Restore v5" }));
    expect(router.path).toBe("/commits/c6");
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(getCalls(server, "commit.restore")).toEqual([
      { commitId: "c5", crId: "0a1b2c3d4e5f6071" },
      { commitId: "c5", crId: "0a1b2c3d4e5f6071" },
    ]);

    act(() => router.navigate!(-1));
    expect(await screen.findByText("Backup found changes made without a change request")).toBeTruthy();
    expect(router.path).toBe("/commits/c5");
  });

  it("holds the keyboard while open and closes when the page moves to another commit", async () => {
    const server = commitServer([detail(), detail({ id: "c4", versionNo: 4n, kind: "manual", message: "Parent work", parentCommit: null })], {
      "cr.listByMachine": changeRequests,
      "commit.restore": () => ({ commitId: "c6", versionNo: 6n }),
    });
    await showCommit(server);
    const opener = await screen.findByRole("button", { name: "Restore" });
    opener.focus();
    fireEvent.click(opener);
    const dialog = screen.getByRole("dialog", { name: "Restore Commit" });
    expect(dialog.contains(document.activeElement)).toBe(true);
    const parentLink = screen.getByRole("link", { name: "Parent: v4" });
    expect(parentLink.closest("[inert]")).not.toBeNull();
    expect(screen.getByRole("navigation", { name: "Breadcrumb" }).closest("[inert]")).not.toBeNull();
    const select = within(dialog).getByLabelText("Change Request") as HTMLSelectElement;
    await waitFor(() => expect(select.options).toHaveLength(3));
    fireEvent.change(select, { target: { value: "0a1b2c3d4e5f6071" } });

    // However the page gets there, the parent's page shows without the dialog of v5.
    act(() => router.navigate!("/commits/c4"));
    expect(await screen.findByText("Parent work")).toBeTruthy();
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(document.querySelector("[inert]")).toBeNull();
    act(() => router.navigate!(-1));
    expect(await screen.findByText("Backup found changes made without a change request")).toBeTruthy();
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(getCalls(server, "commit.restore")).toEqual([]);

    // Opened again on v5, it restores v5; closing gives the focus back to its opener.
    button("Restore").focus();
    fireEvent.click(button("Restore"));
    expect(screen.getByRole("dialog").contains(document.activeElement)).toBe(true);
    fireEvent.click(within(screen.getByRole("dialog")).getByRole("button", { name: "Cancel" }));
    expect(document.activeElement).toBe(button("Restore"));
  });

  it("offers nothing to choose for a commit without a known machine, and closes only by its buttons", async () => {
    const server = commitServer([detail({ component: { name: "Orphan", kind: "plc", device: null } })], { "cr.listByMachine": changeRequests });
    await showCommit(server);
    fireEvent.click(await screen.findByRole("button", { name: "Restore" }));
    const dialog = screen.getByRole("dialog");
    fireEvent.keyDown(dialog, { key: "Escape" });
    fireEvent.click(dialog.parentElement!);
    expect(screen.getByRole("dialog")).toBeTruthy();
    expect((within(dialog).getByLabelText("Change Request") as HTMLSelectElement).options).toHaveLength(1);
    expect(getCalls(server, "cr.listByMachine")).toEqual([]);
    fireEvent.click(within(dialog).getByRole("button", { name: "Cancel" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    fireEvent.click(button("Restore"));
    fireEvent.click(within(screen.getByRole("dialog")).getByRole("button", { name: "Close" }));
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});

describe("on the stand-in server", () => {
  // One server for these tests: each works on a machine of its own.
  const standIn = standInForTests({ demo: true });
  const sent = (name: string) => page!.traffic.calls.filter((c) => c.name === name).map((c) => c.input);

  it("shows \"Commit not found\" for an unknown id and leaves the title alone", async () => {
    document.title = "Before";
    await showCommit(standIn, "nope");
    expect(await screen.findByText("Loading commit...")).toBeTruthy();
    expect(await screen.findByText("Commit not found", {}, { timeout: 10_000 })).toBeTruthy();
    expect(sent("commit.get")).toEqual([{ id: "nope" }, { id: "nope" }]);
    expect(document.title).toBe("Before");
  });

  it("sends the trimmed reason, confirms with a toast and shows the notice after the refetch", async () => {
    const machineId = await machineIdOf(standIn, "SW-12");
    const { items } = await standIn.query<{ items: { id: string; kind: string }[] }>("commit.listByMachine", { machineId });
    const drift = items.find((c) => c.kind === "auto_backup_drift")!;
    await showCommit(standIn, drift.id);
    expect(await screen.findByText("Unacknowledged drift — program changed without a Change Request")).toBeTruthy();
    expect(screen.queryByRole("textbox")).toBeNull();

    fireEvent.click(button("Mark as Intentional"));
    expect(screen.queryByRole("button", { name: "Mark as Intentional" })).toBeNull();
    const field = screen.getByPlaceholderText("Explain why this change was intentional...");
    await waitFor(() => expect(document.activeElement).toBe(field));
    expect(button("Confirm Acknowledgement").disabled).toBe(true);
    fireEvent.change(field, { target: { value: "   " } });
    expect(button("Confirm Acknowledgement").disabled).toBe(true);
    fireEvent.change(field, { target: { value: "  Bypass during\n sensor swap  " } });
    expect(button("Confirm Acknowledgement").disabled).toBe(false);
    const gets = sent("commit.get").length;

    fireEvent.click(button("Confirm Acknowledgement"));
    expect(await screen.findByText("Drift acknowledged", { selector: "[data-title]" })).toBeTruthy();
    expect(sent("commit.acknowledgeDrift")).toEqual([{ commitId: drift.id, reason: "Bypass during\n sensor swap" }]);
    await waitFor(() => expect(screen.getByText("Bypass during sensor swap", { normalizer: (t) => t.replace(/\s+/g, " ") })).toBeTruthy());
    expect(sent("commit.get").length).toBe(gets + 1);
    expect(screen.queryByText(/Unacknowledged drift/)).toBeNull();
    expect(screen.queryByRole("textbox")).toBeNull();
  });
});
