import { act, cleanup, fireEvent, screen, within } from "@testing-library/react";
import { useState } from "react";
import { Route, useParams } from "react-router";
import { afterEach, describe, expect, it, vi } from "vitest";
import { standInForTests } from "../testing/standIn";
import { router, showSignedIn, type LoadedPage } from "../testing/testApp";

vi.mock("../native/platformFetch", () => ({ platformFetch: vi.fn() }));

let page: LoadedPage | undefined;
const standIn = standInForTests();
afterEach(() => {
  cleanup();
  page?.shell.uninstall();
  vi.restoreAllMocks();
});

let mounts = 0;
/** A page that fails to draw for the id "broken", and tells how often it was mounted. */
function Part() {
  const { id } = useParams();
  const [mount] = useState(() => ++mounts);
  if (id === "broken") throw new TypeError("Cannot read properties of null (reading 'name')");
  return (
    <h1>
      Part {id} (mount {mount})
    </h1>
  );
}

const showParts = () =>
  showSignedIn(standIn, () => import("./AppLayout"), "/parts/one", ({ AppLayout }) => (
    <Route element={<AppLayout />}>
      <Route path="/dashboard" element={<h1>Floor</h1>} />
      <Route path="/parts/:id" element={<Part />} />
    </Route>
  ));

describe("a page that fails to draw", () => {
  it("shows its message inside the frame, and the next page draws afresh", async () => {
    mounts = 0;
    // React reports the caught fault on the console as well.
    vi.spyOn(console, "error").mockImplementation(() => {});
    page = await showParts();
    expect(await screen.findByRole("heading", { name: "Part one (mount 1)" })).toBeTruthy();

    act(() => router.navigate!("/parts/broken"));
    const main = screen.getByRole("main");
    expect(within(main).getByRole("alert").textContent).toBe(
      "This page could not be shown.Cannot read properties of null (reading 'name')",
    );
    expect(screen.getByRole("complementary")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Sign Out" })).toBeTruthy();

    // Through the sidebar, as a user would leave it.
    fireEvent.click(screen.getByRole("link", { name: "Factory Floor" }));
    expect(screen.getByRole("heading", { name: "Floor" })).toBeTruthy();
    expect(screen.queryByRole("alert")).toBeNull();
    act(() => router.navigate!("/parts/two"));
    expect(screen.getByRole("heading", { name: "Part two (mount 2)" })).toBeTruthy();
  });

  it("leaves a page that works mounted while its route parameter changes", async () => {
    mounts = 0;
    page = await showParts();
    expect(await screen.findByRole("heading", { name: "Part one (mount 1)" })).toBeTruthy();
    act(() => router.navigate!("/parts/two"));
    expect(screen.getByRole("heading", { name: "Part two (mount 1)" })).toBeTruthy();
  });
});
