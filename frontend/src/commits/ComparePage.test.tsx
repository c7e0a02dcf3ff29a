import { act, cleanup, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { standInForTests, type StandIn } from "../testing/standIn";
import { createFakeServer, olivia, startApp, type FakeServer, type LoadedPage } from "../testing/testApp";

vi.mock("../native/platformFetch", () => ({ platformFetch: vi.fn() }));

// The fake server answers what no real server does on cue (answers held back, records of odd
// shapes, chosen counts); the stand-in at the end serves the rest.

const sha = (c: string) => c.repeat(40);

let page: LoadedPage | undefined;

afterEach(() => {
  cleanup();
  page?.shell.uninstall();
  document.title = "";
});

async function open(path: string, server: FakeServer | StandIn) {
  page = await startApp(path, server, olivia);
}

const commitCalls = (server: FakeServer, name: string) => server.calls.filter((c) => c.name === name);

function rowsOf(table: HTMLElement) {
  return within(table)
    .getAllByRole("row")
    .map((row) => [row.getAttribute("data-row-type"), ...within(row).getAllByRole("cell").map((c) => c.textContent)]);
}

describe("what the compare page shows", () => {
  it("says so when the server answers with nothing", async () => {
    await open("/commits/c-2/compare?to=c-1", createFakeServer({ "commit.compare": null }));
    expect(await screen.findByText("No diff data available")).toBeTruthy();
  });

  it("lists the files in the server's order with the server's counts, asking nothing more until a row opens", async () => {
    const server = createFakeServer({
      "commit.compare": {
        fromTreeSha: "0123456789abcdef",
        toTreeSha: "fedcba9876543210",
        files: [
          { path: "z/new.st", status: "added", oldSha: null, newSha: sha("a") },
          { path: "a/main.st", status: "modified", oldSha: sha("b"), newSha: sha("c") },
          { path: "m/old.st", status: "removed", oldSha: sha("d"), newSha: null },
          { path: "m/moved.st", status: "renamed", oldSha: sha("e"), newSha: sha("f") },
        ],
        // Not recounted from the files.
        stats: { added: 5, modified: 1, removed: 0 },
      },
    });
    await open("/commits/c-2/compare?to=c-1", server);
    expect(await screen.findByRole("heading", { name: "Compare Commits" })).toBeTruthy();
    expect(screen.getByText("01234567").className).toContain("font-mono");
    expect(screen.getByText("fedcba98").parentElement!.textContent).toBe("01234567 → fedcba98");
    expect(screen.getByText("5 added")).toBeTruthy();
    expect(screen.getByText("1 modified")).toBeTruthy();
    expect(screen.queryByText(/\d+ removed$/)).toBeNull();
    expect(screen.queryByText("No differences found")).toBeNull();
    const crumbs = screen.getByRole("navigation", { name: "Breadcrumb" });
    expect(within(crumbs).getByRole("link", { name: "Dashboard" }).getAttribute("href")).toBe("/dashboard");
    expect(within(crumbs).getByText("Compare").getAttribute("aria-current")).toBe("page");
    const rows = screen.getAllByRole("button", { expanded: false });
    expect(rows.map((r) => r.textContent)).toEqual(["z/new.stadded", "a/main.stmodified", "m/old.stremoved", "m/moved.strenamed"]);
    expect(server.calls.map((c) => c.name).filter((n) => n.startsWith("commit."))).toEqual(["commit.compare"]);
  });

  it("shows the counters beside 'No differences found' when no file changed, and no counters without stats", async () => {
    await open(
      "/commits/c-2/compare?to=c-1",
      createFakeServer({ "commit.compare": { fromTreeSha: "aaaaaaaa11", toTreeSha: "bbbbbbbb22", files: [], stats: { added: 0, modified: 0, removed: 2 } } }),
    );
    const none = await screen.findByText("No differences found");
    expect(none.parentElement!.textContent).toBe("2 removedNo differences found");
    cleanup();
    page?.shell.uninstall();

    await open("/commits/c-2/compare?to=c-1", createFakeServer({ "commit.compare": { files: [{ path: "x.st", status: "modified", oldSha: sha("1"), newSha: sha("2") }] } }));
    expect(await screen.findByRole("button", { name: /x\.st/ })).toBeTruthy();
    expect(screen.queryByText(/\d+ (added|modified|removed)$/)).toBeNull();
    expect(screen.getByText("→").textContent).toBe(" → ");
  });
});

describe("an expanded file", () => {
  const blobs: Record<string, string> = {
    [sha("a")]: "PROGRAM New\nEND_PROGRAM\n",
    [sha("b")]: "a := 1;\nb := 2;\n",
    [sha("c")]: "a := 1;\nb := 3;\n",
    [sha("j")]: '{"version":3,"serial":12345678901234567891}',
    [sha("k")]: '{\n    "version": 3,\n    "serial": 12345678901234567891\n}\n',
    [sha("l")]: '{"version":3,"serial":12345678901234567892}',
  };
  const findings: Record<string, unknown> = {
    "a/main.st": { changes: [{ description: "Safety signal EStop forced to TRUE", dangerous: true }, { description: "Type of b changed", dangerous: false }] },
    "z/new.st": { changes: [{ description: "New program file", dangerous: false }] },
    "cfg/layout.json": { changes: [] },
  };
  function comparisonServer(files: unknown[]) {
    return createFakeServer({
      "commit.compare": { fromTreeSha: "1", toTreeSha: "2", files, stats: { added: 0, modified: files.length, removed: 0 } },
      "commit.getBlobContent": (input: unknown) => {
        const { sha: wanted } = input as { sha: string };
        if (!(wanted in blobs)) throw new Error(`Blob ${wanted} not found`);
        return { sha: wanted, size: blobs[wanted]!.length, content: blobs[wanted] };
      },
      "commit.getSemanticDiff": (input: unknown) => findings[(input as { path: string }).path] ?? null,
    });
  }

  it("shows the findings in amber when one is dangerous, and the line diff under them; both stay cached", async () => {
    const server = comparisonServer([{ path: "a/main.st", status: "modified", oldSha: sha("b"), newSha: sha("c") }]);
    await open("/commits/c-2/compare?to=c-1", server);
    fireEvent.click(await screen.findByRole("button", { name: /a\/main\.st/ }));
    const panel = await screen.findByRole("region", { name: "Semantic Analysis" });
    expect(panel.className).toContain("border-amber-500/50");
    expect(panel.className).toContain("bg-amber-500/10");
    const items = within(panel).getAllByRole("listitem");
    expect(items.map((i) => [i.textContent, i.className.includes("text-amber-700 dark:text-amber-300")])).toEqual([
      ["Safety signal EStop forced to TRUE", true],
      ["Type of b changed", false],
    ]);
    const table = await screen.findByRole("table");
    expect(rowsOf(table)).toEqual([
      ["context", "", "", "", "@@ -1,2 +1,2 @@"],
      ["context", "1", "1", "", "a := 1;"],
      ["remove", "2", "", "-", "b := 2;"],
      ["add", "", "2", "+", "b := 3;"],
    ]);
    expect(panel.compareDocumentPosition(table) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
    expect(commitCalls(server, "commit.getSemanticDiff").map((c) => c.envelope)).toEqual([
      { json: { oldSha: sha("b"), newSha: sha("c"), path: "a/main.st" } },
    ]);
    expect(commitCalls(server, "commit.getBlobContent").map((c) => c.envelope)).toEqual([
      { json: { sha: sha("b") } },
      { json: { sha: sha("c") } },
    ]);
    // The contents go out in a batch of their own, the analysis (slower on the server) after them.
    expect(server.batches.filter((names) => names.some((name) => name.startsWith("commit.get")))).toEqual([
      ["commit.getBlobContent", "commit.getBlobContent"],
      ["commit.getSemanticDiff"],
    ]);

    const toggle = screen.getByRole("button", { name: /a\/main\.st/ });
    fireEvent.click(toggle);
    expect(screen.queryByRole("table")).toBeNull();
    expect(screen.queryByRole("region", { name: "Semantic Analysis" })).toBeNull();
    fireEvent.click(toggle);
    expect(screen.getByRole("table")).toBeTruthy();
    expect(screen.getByRole("region", { name: "Semantic Analysis" })).toBeTruthy();
    expect(server.calls.length).toBe(server.calls.filter((c) => !c.name.startsWith("commit.")).length + 4);
  });

  it("asks only for the new side of an added file, sends the old hash as undefined and shows every line added", async () => {
    const server = comparisonServer([{ path: "z/new.st", status: "added", oldSha: null, newSha: sha("a") }]);
    await open("/commits/c-2/compare?to=c-1", server);
    fireEvent.click(await screen.findByRole("button", { name: /z\/new\.st/ }));
    const panel = await screen.findByRole("region", { name: "Semantic Analysis" });
    expect(panel.className).toContain("bg-muted/20");
    expect(within(panel).getByRole("listitem").className).toContain("text-muted-foreground");
    expect(rowsOf(await screen.findByRole("table"))).toEqual([
      ["context", "", "", "", "@@ -0,0 +1,2 @@"],
      ["add", "", "1", "+", "PROGRAM New"],
      ["add", "", "2", "+", "END_PROGRAM"],
    ]);
    expect(commitCalls(server, "commit.getSemanticDiff").map((c) => c.envelope)).toEqual([
      { json: { oldSha: null, newSha: sha("a"), path: "z/new.st" }, meta: { values: { oldSha: ["undefined"] }, v: 1 } },
    ]);
    expect(commitCalls(server, "commit.getBlobContent").map((c) => c.envelope)).toEqual([{ json: { sha: sha("a") } }]);
  });

  it("shows a JSON change of layout alone as identical, but not a change in a large integer's last digit", async () => {
    const server = comparisonServer([
      { path: "cfg/layout.json", status: "modified", oldSha: sha("j"), newSha: sha("k") },
      { path: "cfg/serial.json", status: "modified", oldSha: sha("j"), newSha: sha("l") },
      { path: "cfg/nothing", status: "modified", oldSha: null, newSha: null },
    ]);
    await open("/commits/c-2/compare?to=c-1", server);
    fireEvent.click(await screen.findByRole("button", { name: /cfg\/layout\.json/ }));
    expect(await screen.findByText("Files are identical")).toBeTruthy();
    expect(screen.queryByRole("region", { name: "Semantic Analysis" })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: /cfg\/layout\.json/ }));

    fireEvent.click(screen.getByRole("button", { name: /cfg\/serial\.json/ }));
    const changed = rowsOf(await screen.findByRole("table")).filter((r) => r[0] !== "context");
    expect(changed).toEqual([
      ["remove", "3", "", "-", '  "serial": 12345678901234567891'],
      ["add", "", "3", "+", '  "serial": 12345678901234567892'],
    ]);
    fireEvent.click(screen.getByRole("button", { name: /cfg\/serial\.json/ }));

    const before = server.calls.length;
    fireEvent.click(screen.getByRole("button", { name: /cfg\/nothing/ }));
    expect(await screen.findByText("Files are identical")).toBeTruthy();
    await act(async () => {});
    expect(server.calls.length).toBe(before);
  });

  it.each([
    ["old", { oldSha: sha("x"), newSha: sha("b") }],
    ["new", { oldSha: sha("b"), newSha: sha("x") }],
  ])("shows why the %s side cannot be fetched instead of a diff, and no findings when the analysis fails", async (_side, hashes) => {
    const server = comparisonServer([{ path: "gone.st", status: "modified", ...hashes }]);
    server.procedures["commit.getSemanticDiff"] = () => {
      throw new Error("analysis failed");
    };
    await open("/commits/c-2/compare?to=c-1", server);
    fireEvent.click(await screen.findByRole("button", { name: /gone\.st/ }));
    const alert = await screen.findByRole("alert", {}, { timeout: 3000 });
    expect(alert.textContent).toBe(`The line diff cannot be shown: Blob ${sha("x")} not found`);
    expect(alert.className).toContain("text-destructive");
    expect(screen.queryByRole("table")).toBeNull();
    expect(screen.queryByText("Files are identical")).toBeNull();
    await waitFor(() => expect(commitCalls(server, "commit.getSemanticDiff").length).toBe(2), { timeout: 3000 });
    await act(async () => {});
    expect(screen.queryByRole("region", { name: "Semantic Analysis" })).toBeNull();
    expect(screen.queryByText(/analysis failed/)).toBeNull();
  });
});

describe("on the stand-in server", () => {
  const standIn = standInForTests({ demo: true });
  const sent = () => page!.traffic.calls.filter((c) => c.name.startsWith("commit."));

  it("asks nothing without a target, and says how to give one", async () => {
    await open("/commits/c-2/compare", standIn);
    expect(await screen.findByText("Missing comparison target. Add ?to=commitId to the URL.")).toBeTruthy();
    // The title comes with the page's effects, just after it draws.
    await waitFor(() => expect(document.title).toBe("Compare — quillBrace"));
    expect(sent()).toEqual([]);
  });

  it("computes while the first answer and its retry are under way, then shows the failure's message", async () => {
    await open("/commits/c-2/compare?to=c-1", standIn);
    expect(await screen.findByText("Computing diff...")).toBeTruthy();
    const message = await screen.findByText("Commit not found: c-1", {}, { timeout: 10_000 });
    expect(message.className).toContain("text-destructive");
    expect(sent().map((c) => c.envelope)).toEqual([{ json: { fromId: "c-1", toId: "c-2" } }, { json: { fromId: "c-1", toId: "c-2" } }]);
    expect(document.title).toBe("Compare — quillBrace");
  });
});
