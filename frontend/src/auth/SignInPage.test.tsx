import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, inject, it, vi } from "vitest";
import { installFakeShell, type FakeShell } from "../testing/fakeShell";

vi.mock("../native/platformFetch", () => ({ platformFetch: vi.fn() }));

const standIn = inject("standInUrl");
// The stand-in hashes passwords on purpose slowly; a busy test machine needs more than a second.
const serverWait = { timeout: 10_000 };
const email = inject("standInEmail");
const password = inject("standInPassword");

let shell: FakeShell;
let fetchMock: ReturnType<typeof vi.fn>;

/** Opens `path` of a fresh page (fresh modules: nothing remembered) whose auth.json holds `memory`. */
async function openPage(
  memory: Record<string, unknown> = {},
  server: typeof fetch = (input, init) => fetch(input, init),
) {
  shell = installFakeShell(memory);
  vi.resetModules();
  vi.stubGlobal("__QB_DEMO_USERS__", ["operator@quillbrace.example", "reviewer@quillbrace.example"]);
  vi.stubGlobal("__QB_DEMO_PASSWORD__", "demo1234");
  const { platformFetch } = await import("../native/platformFetch");
  fetchMock = vi.mocked(platformFetch);
  fetchMock.mockReset();
  fetchMock.mockImplementation(server);
  const { MemoryRouter, Route, Routes, useLocation, useNavigate } = await import("react-router");
  const { AuthProvider } = await import("./AuthProvider");
  const { SignInPage } = await import("./SignInPage");
  function Where() {
    const location = useLocation();
    const navigate = useNavigate();
    return (
      <button type="button" data-testid="where" onClick={() => void navigate(-1)}>
        {location.pathname}
      </button>
    );
  }
  const view = render(
    <MemoryRouter initialEntries={["/somewhere", "/login"]} initialIndex={1}>
      <AuthProvider>
        <Routes>
          <Route path="/login" element={<SignInPage />} />
          <Route path="*" element={<Where />} />
        </Routes>
      </AuthProvider>
    </MemoryRouter>,
  );
  await act(async () => {});
  return view;
}

const field = (label: string) => screen.getByLabelText(label) as HTMLInputElement;
const submitButton = () => screen.getByRole("button", { name: /Sign In|Signing in/ }) as HTMLButtonElement;

function fill(values: { email?: string; password?: string }) {
  if (values.email !== undefined) fireEvent.change(field("Email"), { target: { value: values.email } });
  if (values.password !== undefined) fireEvent.change(field("Password"), { target: { value: values.password } });
}

async function submit() {
  await act(async () => {
    fireEvent.click(submitButton());
  });
}

beforeEach(() => {
  shell = installFakeShell();
});
afterEach(() => {
  cleanup();
  shell.uninstall();
  vi.unstubAllGlobals();
});

describe("what the page shows", () => {
  it("shows the brand, the form and the demo credentials, with the server field folded", async () => {
    await openPage();
    expect(document.title).toBe("Sign In — quillBrace");
    expect(screen.getByRole("heading").textContent).toBe("quillBrace");
    expect(screen.getByText("Industrial Change Management")).toBeTruthy();
    expect(field("Email")).toMatchObject({ type: "email", required: true, autocomplete: "email" });
    expect(field("Password")).toMatchObject({
      type: "password",
      required: true,
      autocomplete: "current-password",
      placeholder: "Enter password",
    });
    expect(screen.queryByLabelText("Server")).toBeNull();
    expect(submitButton().textContent).toBe("Sign In");
    expect(screen.getByText("Demo Credentials")).toBeTruthy();
    expect(screen.getByText("operator@quillbrace.example")).toBeTruthy();
    expect(screen.getByText("reviewer@quillbrace.example")).toBeTruthy();
    expect(screen.getByText(/^Password:/).textContent).toBe("Password: demo1234");
  });

  it("unfolds the server field filled with the current base URL, and folds it keeping the text", async () => {
    await openPage({ apiBaseUrl: "http://localhost:3000" });
    const toggle = screen.getByRole("button", { name: "Server" });
    fireEvent.click(toggle);
    expect(field("Server")).toMatchObject({
      type: "url",
      required: false,
      value: "http://localhost:3000",
      placeholder: "http://localhost:3000",
    });
    fireEvent.change(field("Server"), { target: { value: "http://10.0.0.5:3000" } });
    fireEvent.click(toggle);
    expect(screen.queryByLabelText("Server")).toBeNull();
    fireEvent.click(toggle);
    expect(field("Server").value).toBe("http://10.0.0.5:3000");
  });

  it("hides the demo box when the build sets no demo credentials", async () => {
    await openPage();
    cleanup();
    vi.resetModules();
    vi.stubGlobal("__QB_DEMO_USERS__", []);
    vi.stubGlobal("__QB_DEMO_PASSWORD__", "");
    const { MemoryRouter } = await import("react-router");
    const { AuthProvider } = await import("./AuthProvider");
    const { SignInPage } = await import("./SignInPage");
    render(
      <MemoryRouter>
        <AuthProvider>
          <SignInPage />
        </AuthProvider>
      </MemoryRouter>,
    );
    expect(screen.queryByText("Demo Credentials")).toBeNull();
  });

  it("sends a signed-in user on to /dashboard, replacing the entry", async () => {
    const { makeToken } = await import("../testing/fakeShell");
    const token = makeToken({ exp: Math.floor(Date.now() / 1000) + 3600 });
    await openPage({ apiBaseUrl: "http://localhost:3000", token, user: { id: "u", name: "U", roles: [] } }, async () =>
      new Response("{}"),
    );
    await waitFor(() => expect(screen.getByTestId("where").textContent).toBe("/dashboard"));
    fireEvent.click(screen.getByTestId("where"));
    await waitFor(() => expect(screen.getByTestId("where").textContent).toBe("/somewhere"));
  });
});

describe("signing in against the stand-in server", () => {
  it("stores the typed server, trimmed, signs in and opens /dashboard", async () => {
    await openPage();
    fireEvent.click(screen.getByRole("button", { name: "Server" }));
    fireEvent.change(field("Server"), { target: { value: `  ${standIn}//  ` } });
    fill({ email, password });
    await submit();
    await waitFor(() => expect(screen.getByTestId("where").textContent).toBe("/dashboard"), serverWait);
    expect(shell.saved).toMatchObject({ apiBaseUrl: standIn, user: { email } });
    expect(shell.saved!.token).toMatch(/^qbp1:/);
  });

  it("shows the server's text for a wrong password and keeps what was typed", async () => {
    await openPage({ apiBaseUrl: standIn });
    fill({ email, password: "not-the-password" });
    await submit();
    await waitFor(() => expect(screen.getByRole("alert").textContent).toBe("Invalid email or password"), serverWait);
    expect(field("Email").value).toBe(email);
    expect(field("Password").value).toBe("not-the-password");
    expect(submitButton().textContent).toBe("Sign In");
    expect(submitButton().disabled).toBe(false);
  });
});

describe("submitting", () => {
  it("stores the prefilled base URL even with the server field folded", async () => {
    await openPage();
    fetchMock.mockRejectedValue("url not allowed on the configured scope: x");
    fill({ email: "a@b.example", password: "pw" });
    await submit();
    const base = __QB_DEFAULT_API_BASE_URL__;
    await waitFor(() =>
      expect(screen.getByRole("alert").textContent).toBe(`Cannot reach server at ${base} — network error`),
    );
    expect(shell.saved).toEqual({ apiBaseUrl: base });
  });

  it("keeps the base URL as it was when the shown server field is cleared", async () => {
    await openPage({ apiBaseUrl: "http://localhost:3000" });
    fetchMock.mockRejectedValue("error sending request");
    fireEvent.click(screen.getByRole("button", { name: "Server" }));
    fireEvent.change(field("Server"), { target: { value: "   " } });
    fill({ email: "a@b.example", password: "pw" });
    await submit();
    await waitFor(() => expect(screen.getByRole("alert").textContent).toMatch(/^Cannot reach server at http:\/\/localhost:3000 — /));
    expect(shell.calls.filter((c) => c.command === "plugin:store|set")).toEqual([]);
  });

  it("is busy while the attempt runs, then clears the old message at the next attempt", async () => {
    await openPage({ apiBaseUrl: "http://localhost:3000" });
    let answer!: (response: Response) => void;
    fetchMock.mockImplementationOnce(async () => new Response('{"error":"first"}', { status: 401 }));
    fill({ email: "a@b.example", password: "pw" });
    await submit();
    await waitFor(() => expect(screen.getByRole("alert").textContent).toBe("first"));

    fetchMock.mockImplementationOnce(() => new Promise<Response>((resolve) => (answer = resolve)));
    await submit();
    expect(screen.queryByRole("alert")).toBeNull();
    expect(submitButton().textContent).toBe("Signing in...");
    expect(submitButton().disabled).toBe(true);
    await submit(); // a second press while busy starts nothing
    await act(async () => answer(new Response("<html></html>", { status: 503 })));
    await waitFor(() => expect(screen.getByRole("alert").textContent).toBe("Login failed (HTTP 503)"));
    expect(fetchMock).toHaveBeenCalledTimes(2);
  });

  it("shows \"Login failed\" for a failure without a message", async () => {
    await openPage({ apiBaseUrl: "http://localhost:3000" });
    shell.storeFailure = "No space left on device (os error 28)";
    fill({ email: "a@b.example", password: "pw" });
    await submit();
    await waitFor(() => expect(screen.getByRole("alert").textContent).toBe("Login failed"));
  });
});
