import { act, cleanup, fireEvent, screen, waitFor } from "@testing-library/react";
import { toast } from "sonner";
import { afterEach, describe, expect, inject, it, vi } from "vitest";
import { deferred } from "../testing/deferred";
import { standInForTests, type StandIn } from "../testing/standIn";
import { createFakeServer, olivia, startApp, type FakeServer, type LoadedPage } from "../testing/testApp";

vi.mock("../native/platformFetch", () => ({ platformFetch: vi.fn() }));

// The fake server answers what no real server does on cue (answers held back, records of any
// id); the stand-in at the end serves the rest.

let page: LoadedPage | undefined;

async function startAt(path: string, server: FakeServer | StandIn, user: Record<string, unknown> | undefined) {
  page = await startApp(path, server, user);
  return page;
}

const here = () => `${window.location.pathname}${window.location.search}`;

afterEach(() => {
  cleanup();
  page?.shell.uninstall();
  localStorage.clear();
  document.documentElement.className = "";
});

describe("start and routes", () => {
  it.each([
    ["/dashboard", "/dashboard", "Factory Floor"],
    ["/machines/m-1", "/machines/m-1", "Machine"],
    ["/commits/c-1", "/commits/c-1", "Commit"],
    ["/commits/c-1/compare?to=c-0", "/commits/c-1/compare?to=c-0", "Compare Commits"],
    ["/machines", "/dashboard", "Factory Floor"],
    ["/machines/m-1/devices", "/dashboard", "Factory Floor"],
    ["/commits", "/dashboard", "Factory Floor"],
    ["/settings", "/dashboard", "Factory Floor"],
  ])("shows %s signed in as %s with the page %s, inside the layout", async (path, landing, heading) => {
    const before = window.history.length;
    // The commit page's heading is the commit's message.
    const commit = { id: "c-1", versionNo: 1n, message: "Commit", committedAt: new Date() };
    await startAt(
      path,
      createFakeServer({
        "catalog.getMachine": { name: "Machine", code: "M-1", devices: [] },
        "commit.get": commit,
        "commit.compare": { files: [] },
      }),
      olivia,
    );
    expect(await screen.findByRole("heading", { name: heading })).toBeTruthy();
    expect(here()).toBe(landing);
    expect(window.history.length).toBe(before);
    expect(screen.getByRole("complementary")).toBeTruthy();
    expect(screen.getByRole("main").contains(screen.getByRole("heading", { name: heading }))).toBe(true);
  });

  it("shows only Loading... on signed-in paths while the restore runs, and the sign-in page on /login", async () => {
    const server = createFakeServer();
    const probe = deferred();
    server.probeGate = probe.promise;

    await startAt("/machines/m-1", server, olivia);
    await act(() => new Promise((r) => setTimeout(r, 20)));
    expect(document.body.textContent).toBe("Loading...");
    expect(screen.queryByRole("complementary")).toBeNull();
    expect(here()).toBe("/machines/m-1");
    cleanup();

    await startAt("/login", server, olivia);
    expect(screen.getByRole("button", { name: "Sign In" })).toBeTruthy();
    probe.resolve();
    // Once the restore finds the user, the sign-in page moves on by itself.
    await waitFor(() => expect(window.location.pathname).toBe("/dashboard"));
    await screen.findByText("Olivia Operator");
  });
});

describe("toast area", () => {
  it("keeps a toast through sign-out, at the bottom right in rich light colours while the page is dark", async () => {
    localStorage.setItem("qb-theme", "dark");
    await startAt("/dashboard", createFakeServer(), olivia);
    await screen.findByText("Olivia Operator");
    expect(document.documentElement.classList.contains("dark")).toBe(true);

    act(() => {
      toast.success("Checked out", { description: "Press 4" });
    });
    await screen.findByText("Checked out");
    const stack = document.querySelector("[data-sonner-toaster]")!;
    expect(
      ["data-sonner-theme", "data-x-position", "data-y-position"].map((name) => stack.getAttribute(name)),
    ).toEqual(["light", "right", "bottom"]);
    expect(document.querySelector("[data-sonner-toast]")!.getAttribute("data-rich-colors")).toBe("true");
    expect(screen.getByRole("button", { name: "Close toast" })).toBeTruthy();

    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Sign Out" }));
    });
    await waitFor(() => expect(window.location.pathname).toBe("/login"));
    expect(screen.getByText("Checked out")).toBeTruthy();
    expect(screen.getByText("Press 4")).toBeTruthy();
    act(() => toast.dismiss());
  });
});

describe("on the stand-in server", () => {
  const standIn = standInForTests();

  it("sends a start without a stored sign-in from / to /login, leaving no entries behind", async () => {
    const before = window.history.length;
    await startAt("/", standIn, undefined);
    await waitFor(() => expect(window.location.pathname).toBe("/login"));
    expect(screen.getByRole("button", { name: "Sign In" })).toBeTruthy();
    expect(window.history.length).toBe(before);
  });

  it("sends a signed-in path to /login when nobody is signed in", async () => {
    const before = window.history.length;
    await startAt("/machines/m-1", standIn, undefined);
    await waitFor(() => expect(window.location.pathname).toBe("/login"));
    expect(window.history.length).toBe(before);
  });

  it("restores a stored sign-in on /dashboard, and signing out returns to /login keeping the server", async () => {
    const before = window.history.length;
    const { shell } = await startAt("/index.html", standIn, {});
    await screen.findByText("Olivia Operator");
    expect(window.location.pathname).toBe("/dashboard");
    expect(window.history.length).toBe(before);
    expect(await screen.findByRole("heading", { name: "Factory Floor" })).toBeTruthy();
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Sign Out" }));
    });
    await waitFor(() => expect(window.location.pathname).toBe("/login"));
    expect(screen.getByRole("button", { name: "Sign In" })).toBeTruthy();
    expect(shell.saved).toEqual({ apiBaseUrl: standIn.url });
  });

  it("fetches afresh after sign-out and a new sign-in, showing nothing of the earlier one", async () => {
    await startAt("/dashboard", standIn, {});
    await screen.findByText("0 machines across 0 plants");
    const earlier = page!.traffic.batches.length;

    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Sign Out" }));
    });
    await waitFor(() => expect(window.location.pathname).toBe("/login"));

    await standIn.mutate("catalog.importDemoData");
    fireEvent.change(screen.getByLabelText("Email"), { target: { value: inject("standInReviewerEmail") } });
    fireEvent.change(screen.getByLabelText("Password"), { target: { value: inject("standInPassword") } });
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Sign In" }));
    });
    await screen.findByText("Ravi Reviewer", {}, { timeout: 10_000 });
    expect(window.location.pathname).toBe("/dashboard");
    expect(screen.queryByText("0 machines across 0 plants")).toBeNull();
    await screen.findByText("12 machines across 3 plants");
    expect(page!.traffic.batches.length).toBeGreaterThan(earlier);
  });
});
