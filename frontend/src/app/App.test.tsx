import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, makeToken, type FakeShell } from "../auth/testShell";

vi.mock("../native/platformFetch", () => ({ platformFetch: vi.fn(async () => new Response("[]")) }));

let shell: FakeShell | undefined;

async function startAt(path: string, memory: Record<string, unknown>) {
  shell = installFakeShell(memory);
  window.history.replaceState(null, "", path);
  vi.resetModules();
  const { App } = await import("./App");
  render(<App />);
  await act(async () => {});
}

afterEach(() => {
  cleanup();
  shell?.uninstall();
});

describe("App", () => {
  it("sends a start without a stored sign-in from / to /login, leaving no entries behind", async () => {
    const before = window.history.length;
    await startAt("/", {});
    await waitFor(() => expect(window.location.pathname).toBe("/login"));
    expect(screen.getByRole("button", { name: "Sign In" })).toBeTruthy();
    expect(window.history.length).toBe(before);
  });

  it("restores a stored sign-in on /dashboard, and signing out returns to /login keeping the server", async () => {
    const token = makeToken({ exp: Math.floor(Date.now() / 1000) + 3600 });
    await startAt("/index.html", {
      apiBaseUrl: "http://localhost:3000",
      token,
      user: { id: "u", name: "Olivia Operator", roles: ["operator"] },
    });
    await waitFor(() => expect(screen.getByText("Signed in as Olivia Operator")).toBeTruthy());
    expect(window.location.pathname).toBe("/dashboard");
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Sign Out" }));
    });
    await waitFor(() => expect(window.location.pathname).toBe("/login"));
    expect(shell!.saved).toEqual({ apiBaseUrl: "http://localhost:3000" });
  });
});
