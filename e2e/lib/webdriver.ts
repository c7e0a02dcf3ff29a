// A small W3C WebDriver client: only the commands our flows need.

export class WebDriverError extends Error {
  constructor(
    readonly error: string,
    message: string,
  ) {
    super(`${error}: ${message}`);
  }
}

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export class Session {
  constructor(
    private readonly base: string,
    readonly id: string,
  ) {}

  private async call<T>(method: "GET" | "POST" | "DELETE", path: string, body?: unknown): Promise<T> {
    const response = await fetch(`${this.base}/session/${this.id}${path}`, {
      method,
      headers: { "content-type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = (await response.json()) as { value: T & { error?: string; message?: string } };
    if (!response.ok) throw new WebDriverError(json.value.error ?? String(response.status), json.value.message ?? "");
    return json.value;
  }

  url() {
    return this.call<string>("GET", "/url");
  }
  navigate(url: string) {
    return this.call<null>("POST", "/url", { url });
  }
  refresh() {
    return this.call<null>("POST", "/refresh", {});
  }
  title() {
    return this.call<string>("GET", "/title");
  }
  windowRect() {
    return this.call<Rect>("GET", "/window/rect");
  }
  setWindowRect(rect: Partial<Rect>) {
    return this.call<Rect>("POST", "/window/rect", rect);
  }
  /** Runs a function body in the page; `arguments` holds `args`. */
  execute<T>(script: string, args: unknown[] = []) {
    return this.call<T>("POST", "/execute/sync", { script, args });
  }
  /** Runs an async function body; its last argument is the callback that ends it. */
  executeAsync<T>(script: string, args: unknown[] = []) {
    return this.call<T>("POST", "/execute/async", { script, args });
  }
  private async element(selector: string, timeoutMs: number): Promise<string> {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      try {
        const element = await this.call<Record<string, string>>("POST", "/element", { using: "css selector", value: selector });
        return Object.values(element)[0];
      } catch (failure) {
        if (!(failure instanceof WebDriverError) || failure.error !== "no such element" || Date.now() > deadline) throw failure;
        await new Promise((r) => setTimeout(r, 50));
      }
    }
  }
  async click(selector: string, timeoutMs = 5000) {
    const id = await this.element(selector, timeoutMs);
    await this.call<null>("POST", `/element/${id}/click`, {});
  }
  /** Scripts and look-ups act in the frame of this iframe element, until `switchToTop`. */
  async switchToFrame(selector: string, timeoutMs = 5000) {
    await this.element(selector, timeoutMs);
    const element = await this.call<Record<string, string>>("POST", "/element", { using: "css selector", value: selector });
    await this.call<null>("POST", "/frame", { id: element });
  }
  switchToTop() {
    return this.call<null>("POST", "/frame", { id: null });
  }
  async type(selector: string, text: string, timeoutMs = 5000) {
    const id = await this.element(selector, timeoutMs);
    await this.call<null>("POST", `/element/${id}/value`, { text });
  }
  /** Waits until the page's address satisfies `test`. */
  async waitForUrl(test: (url: string) => boolean, timeoutMs = 10_000): Promise<string> {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      const url = await this.url();
      if (test(url)) return url;
      if (Date.now() > deadline) throw new Error(`timed out waiting for the address; last ${url}`);
      await new Promise((r) => setTimeout(r, 100));
    }
  }
  /** The text of the first element the selector finds, waiting up to `timeoutMs` for it. */
  async findText(selector: string, timeoutMs = 5000): Promise<string> {
    const id = await this.element(selector, timeoutMs);
    return this.call<string>("GET", `/element/${id}/text`);
  }
  /** Closes the current window as the user would. */
  closeWindow() {
    return this.call<unknown>("DELETE", "/window");
  }
  close() {
    return this.call<null>("DELETE", "");
  }
}

export async function newSession(base: string, capabilities: Record<string, unknown>): Promise<Session> {
  const response = await fetch(`${base}/session`, {
    method: "POST",
    headers: { "content-type": "application/json" },
    body: JSON.stringify({ capabilities: { alwaysMatch: capabilities } }),
  });
  const json = (await response.json()) as { value: { sessionId?: string; error?: string; message?: string } };
  if (!response.ok || !json.value.sessionId)
    throw new WebDriverError(json.value.error ?? String(response.status), json.value.message ?? "no session");
  return new Session(base, json.value.sessionId);
}
