import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";

export type Theme = "light" | "dark";

export interface ThemeContextValue {
  theme: Theme;
  toggle(): void;
}

/** The web view's local-storage key of the chosen theme. */
export const themeStorageKey = "qb-theme";

export const ThemeContext = createContext<ThemeContextValue>({ theme: "light", toggle: () => {} });

function applyTheme(theme: Theme) {
  document.documentElement.classList.toggle("dark", theme === "dark");
}

export function ThemeProvider({ children }: { children: ReactNode }) {
  const [theme, setTheme] = useState<Theme>("light");
  // toggle reads the value of this moment, also when called twice before a render.
  const current = useRef<Theme>("light");

  useEffect(() => {
    const stored = localStorage.getItem(themeStorageKey);
    // Only the exact texts count; anything else stays light and stays stored as it is.
    if (stored === "dark" || stored === "light") {
      current.current = stored;
      applyTheme(stored);
      // eslint-disable-next-line react-hooks/set-state-in-effect -- the first render is light on purpose; the stored theme follows it
      setTheme(stored);
    }
  }, []);

  const toggle = useCallback(() => {
    const next: Theme = current.current === "light" ? "dark" : "light";
    localStorage.setItem(themeStorageKey, next);
    applyTheme(next);
    current.current = next;
    setTheme(next);
  }, []);

  const value = useMemo(() => ({ theme, toggle }), [theme, toggle]);
  return <ThemeContext.Provider value={value}>{children}</ThemeContext.Provider>;
}

export function useTheme(): ThemeContextValue {
  return useContext(ThemeContext);
}
