import { act, cleanup, render, renderHook } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { ThemeProvider, useTheme } from "./ThemeProvider";

const isDark = () => document.documentElement.classList.contains("dark");
const wrapper = ({ children }: { children: ReactNode }) => <ThemeProvider>{children}</ThemeProvider>;

afterEach(() => {
  cleanup();
  localStorage.clear();
  document.documentElement.className = "";
  vi.restoreAllMocks();
});

describe("restoring the theme", () => {
  it.each([
    [null, "light"],
    ["dark", "dark"],
    ["light", "light"],
    ["Dark", "light"],
    ["DARK", "light"],
    [" dark", "light"],
    ['"dark"', "light"],
    ["", "light"],
  ])("stored %j starts %s and writes nothing", (stored, expected) => {
    if (stored !== null) localStorage.setItem("qb-theme", stored);
    const setItem = vi.spyOn(Storage.prototype, "setItem");
    const { result } = renderHook(() => useTheme(), { wrapper });
    expect(result.current.theme).toBe(expected);
    expect(isDark()).toBe(expected === "dark");
    expect(setItem).not.toHaveBeenCalled();
    expect(localStorage.getItem("qb-theme")).toBe(stored);
  });

  it("draws the first render light, before the stored dark applies", () => {
    localStorage.setItem("qb-theme", "dark");
    const seen: string[] = [];
    function Probe() {
      seen.push(`${useTheme().theme}:${isDark()}`);
      return null;
    }
    render(
      <ThemeProvider>
        <Probe />
      </ThemeProvider>,
    );
    expect(seen[0]).toBe("light:false");
    expect(seen.at(-1)).toBe("dark:true");
  });

  it("takes a stored light even when the root carries the dark class", () => {
    localStorage.setItem("qb-theme", "light");
    document.documentElement.classList.add("dark");
    renderHook(() => useTheme(), { wrapper });
    expect(isDark()).toBe(false);
  });
});

describe("toggle", () => {
  it("switches, stores and marks the root; two toggles come back and store the start", () => {
    localStorage.setItem("qb-theme", "nonsense");
    const { result } = renderHook(() => useTheme(), { wrapper });
    act(() => result.current.toggle());
    expect([result.current.theme, isDark(), localStorage.getItem("qb-theme")]).toEqual(["dark", true, "dark"]);
    act(() => result.current.toggle());
    expect([result.current.theme, isDark(), localStorage.getItem("qb-theme")]).toEqual(["light", false, "light"]);
  });

  it("switches from the value of the moment when called twice in one turn", () => {
    const { result } = renderHook(() => useTheme(), { wrapper });
    act(() => {
      result.current.toggle();
      result.current.toggle();
    });
    expect([result.current.theme, isDark(), localStorage.getItem("qb-theme")]).toEqual(["light", false, "light"]);
  });

  it("is light and does nothing outside a provider", () => {
    const { result } = renderHook(() => useTheme());
    expect(result.current.theme).toBe("light");
    act(() => result.current.toggle());
    expect(result.current.theme).toBe("light");
    expect(isDark()).toBe(false);
    expect(localStorage.getItem("qb-theme")).toBeNull();
  });
});
