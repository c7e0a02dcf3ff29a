import { cleanup, render, screen } from "@testing-library/react";
import { MemoryRouter } from "react-router";
import { afterEach, describe, expect, it } from "vitest";
import { Breadcrumbs, type BreadcrumbItem } from "./Breadcrumbs";

afterEach(cleanup);

// Each item as the trail shows it: a link with its address, or plain text; chevrons between.
function shown(items: BreadcrumbItem[]) {
  render(
    <MemoryRouter>
      <Breadcrumbs items={items} />
    </MemoryRouter>,
  );
  const trail = screen.getByRole("navigation");
  const parts = [...trail.children].map((child) => {
    if (child.tagName === "svg") return ">";
    if (child.tagName === "A") return `link ${child.textContent} ${child.getAttribute("href")}`;
    return `${child.className.includes("text-foreground") ? "current" : "text"} ${child.textContent}`;
  });
  return parts;
}

describe("Breadcrumbs", () => {
  it.each<[string, BreadcrumbItem[], string[]]>([
    ["a single item alone, as the current one", [{ label: "Compare" }], ["current Compare"]],
    ["a single item with a route, still no link", [{ label: "Factory Floor", to: "/dashboard" }], ["current Factory Floor"]],
    [
      "links before the last item, plain text for items without a route",
      [{ label: "Factory Floor", to: "/dashboard" }, { label: "Plant Nord" }, { label: "Line 2" }, { label: "Press 4", to: "/machines/m4" }],
      ["link Factory Floor /dashboard", ">", "text Plant Nord", ">", "text Line 2", ">", "current Press 4"],
    ],
    [
      "repeated labels each in their place",
      [{ label: "Machine", to: "/machines/a" }, { label: "Machine", to: "/machines/b" }, { label: "Machine" }],
      ["link Machine /machines/a", ">", "link Machine /machines/b", ">", "current Machine"],
    ],
  ])("shows %s", (_, items, expected) => {
    expect(shown(items)).toEqual(expected);
  });
});
