import { act, cleanup, render, renderHook, waitFor } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, describe, expect, inject, it, vi } from "vitest";
import { installFakeShell, type FakeShell } from "../testing/fakeShell";

vi.mock("../native/platformFetch", () => ({ platformFetch: vi.fn() }));

const standIn = inject("standInUrl");
const serverWait = { timeout: 10_000 };

let shell: FakeShell;
let fetchMock: ReturnType<typeof vi.fn>;
let token: string;

beforeAll(async () => {
  const response = await fetch(`${standIn}/api/auth/desktop-login`, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ email: inject("standInEmail"), password: inject("standInPassword") }),
  });
  token = ((await response.json()) as { token: string }).token;
});

/** Fresh modules for a page signed in against `base`; `answer` replaces the server when given. */
async function signedInPage(base: string, answer?: (url: string, init: RequestInit) => Response | Promise<Response>) {
  shell = installFakeShell({ apiBaseUrl: base, token: "", user: { id: "u" } });
  shell.memory.token = shell.protectedForm(token);
  vi.resetModules();
  const { platformFetch } = await import("../native/platformFetch");
  fetchMock = vi.mocked(platformFetch);
  fetchMock.mockReset();
  fetchMock.mockImplementation(async (url: string, init: RequestInit) => (answer ? answer(url, init) : fetch(url, init)));
  const baseUrl = await import("./baseUrl");
  await baseUrl.getApiBaseUrl(); // as the restore or the sign-in did before any provider exists
  return { ...(await import("./rpcApi")), ...(await import("./ApiProvider")) };
}

function sent() {
  return (fetchMock.mock.calls as [string, RequestInit][]).map(([url, init]) => ({
    url,
    method: init.method,
    body: init.body,
    headers: Object.fromEntries(new Headers(init.headers).entries()),
  }));
}

function json(body: unknown, status = 200) {
  return new Response(JSON.stringify(body), { status, headers: { "Content-Type": "application/json" } });
}

const absentInput = { json: null, meta: { values: ["undefined"], v: 1 } };

beforeEach(() => {
  shell = installFakeShell();
});
afterEach(() => {
  cleanup();
  shell.uninstall();
  vi.useRealTimers();
});

describe("against the stand-in server", () => {
  it("sends the queries of one turn in one GET, shares equal ones, and decodes the answers", async () => {
    const { rpcApi, ApiProvider } = await signedInPage(standIn);
    const { result } = renderHook(
      () => ({
        plants: rpcApi.catalog.listPlants.useQuery(),
        machines: rpcApi.catalog.listMachines.useQuery(),
        machinesAgain: rpcApi.catalog.listMachines.useQuery(),
      }),
      { wrapper: ApiProvider },
    );
    await waitFor(() => expect(result.current.machines.isSuccess && result.current.plants.isSuccess).toBe(true), serverWait);
    expect(Array.isArray(result.current.plants.data)).toBe(true);
    expect(result.current.machinesAgain.data).toBe(result.current.machines.data);

    const input = encodeURIComponent(JSON.stringify({ 0: absentInput, 1: absentInput }));
    expect(sent()).toEqual([
      {
        url: `${standIn}/api/trpc/catalog.listPlants,catalog.listMachines?batch=1&input=${input}`,
        method: "GET",
        body: undefined,
        headers: { authorization: `Bearer ${token}` },
      },
    ]);
  });

  it("marks an absent member of an input with the undefined annotation", async () => {
    const { createRpcClient } = await signedInPage(standIn);
    const client = createRpcClient();
    await client.commit.listByMachine.query({ machineId: "no-such-machine", limit: undefined }).catch(() => {});
    const input = { 0: { json: { machineId: "no-such-machine", limit: null }, meta: { values: { limit: ["undefined"] }, v: 1 } } };
    expect(sent()[0].url).toBe(`${standIn}/api/trpc/commit.listByMachine?batch=1&input=${encodeURIComponent(JSON.stringify(input))}`);
  });

  it("sends a mutation as a POST with its input as body, reports the server's message, never twice", async () => {
    const { rpcApi, ApiProvider } = await signedInPage(standIn);
    const onError = vi.fn();
    const { result } = renderHook(() => rpcApi.component.checkout.useMutation({ onError }), { wrapper: ApiProvider });
    act(() => result.current.mutate({ componentId: "no-such-component" }));
    await waitFor(() => expect(result.current.isError).toBe(true), serverWait);
    const error = onError.mock.calls[0][0];
    expect(error.message).toBe(result.current.error!.message);
    expect(error.message).not.toBe("");
    expect(error.data.code).toEqual(expect.any(String));
    expect(result.current.variables).toEqual({ componentId: "no-such-component" });
    expect(sent()).toEqual([
      {
        url: `${standIn}/api/trpc/component.checkout?batch=1`,
        method: "POST",
        body: '{"0":{"json":{"componentId":"no-such-component"}}}',
        headers: { authorization: `Bearer ${token}`, "content-type": "application/json" },
      },
    ]);
  });

  it("reads the token at every request and does not retry UNAUTHORIZED", async () => {
    const { rpcApi, ApiProvider } = await signedInPage(standIn);
    const { result } = renderHook(() => rpcApi.catalog.listPlants.useQuery(), { wrapper: ApiProvider });
    await waitFor(() => expect(result.current.isSuccess).toBe(true), serverWait);

    delete shell.memory.token; // signed out meanwhile
    await act(() => result.current.refetch());
    await waitFor(() => expect(result.current.isError).toBe(true), serverWait);
    // An error state right after one request: no retry was pending.
    expect(result.current.error!.data?.code).toBe("UNAUTHORIZED");
    expect(result.current.failureCount).toBe(1);
    expect(sent().map((r) => r.headers.authorization)).toEqual([`Bearer ${token}`, undefined]);
  });

  it("fails every call with the native text when the shell refuses the address", async () => {
    const scopeText = "url not allowed on the configured scope: http://elsewhere.example/api/trpc/catalog.listPlants";
    const { createRpcClient } = await signedInPage("http://elsewhere.example", () => Promise.reject(scopeText));
    const client = createRpcClient();
    const failures = await Promise.all([
      client.catalog.listPlants.query().catch((e: unknown) => e),
      client.catalog.listMachines.query().catch((e: unknown) => e),
    ]);
    expect(failures.map((e) => [(e as Error).message, (e as { data?: unknown }).data])).toEqual([
      [scopeText, undefined],
      [scopeText, undefined],
    ]);
    expect(fetchMock).toHaveBeenCalledTimes(1);
  });
});

describe("reading answers", () => {
  const base = "http://answers.example";
  const errorElement = (message: unknown, code = "INTERNAL_SERVER_ERROR") => ({
    error: { json: { message, code: -32603, data: { code, httpStatus: 500 } } },
  });

  async function callThree(answer: Response | (() => Response)) {
    const { createRpcClient, RpcError } = await signedInPage(base, () =>
      typeof answer === "function" ? answer() : answer.clone(),
    );
    const client = createRpcClient();
    const outcomes = await Promise.all(
      [client.catalog.listPlants.query(), client.catalog.listMachines.query(), client.component.list.query()].map((p) =>
        p.then(
          (value) => ({ value }),
          (error: unknown) => ({
            error: (error as Error).message,
            data: (error as { data?: unknown }).data,
            isRpcError: error instanceof RpcError,
          }),
        ),
      ),
    );
    expect(fetchMock).toHaveBeenCalledTimes(1);
    return outcomes;
  }

  it("gives a single error object to every call of the batch", async () => {
    const outcomes = await callThree(json(errorElement("Database is down")));
    expect(outcomes).toEqual(
      Array(3).fill({ error: "Database is down", data: { code: "INTERNAL_SERVER_ERROR", httpStatus: 500 }, isRpcError: true }),
    );
  });

  it("fails the calls beyond a short list with \"Missing result\"", async () => {
    const ok = { result: { data: { json: [] } } };
    const outcomes = await callThree(json([ok, ok]));
    expect(outcomes).toEqual([{ value: [] }, { value: [] }, { error: "Missing result", data: undefined, isRpcError: true }]);
  });

  it("fails every call with the JSON reader's message for an HTML error page", async () => {
    const page = "<html><body>502 Bad Gateway</body></html>";
    const readerMessage = await new Response(page).json().catch((e: Error) => e.message);
    const outcomes = await callThree(new Response(page, { status: 500, headers: { "Content-Type": "text/html" } }));
    expect(outcomes).toEqual(Array(3).fill({ error: readerMessage, data: undefined, isRpcError: true }));
  });

  it.each([
    ["an annotation the table does not list", { json: "x", meta: { values: ["weird"], v: 1 } }],
    ["a class annotation", { json: {}, meta: { values: ["class", "Machine"], v: 1 } }],
    ["a path through __proto__", { json: { a: "2030-01-01T00:00:00.000Z" }, meta: { values: { "__proto__.a": ["Date"] }, v: 1 } }],
    ["a path through constructor", { json: { a: 1 }, meta: { values: { "constructor.prototype": ["Date"] }, v: 1 } }],
  ])("cannot read %s", async (_, envelope) => {
    const outcomes = await callThree(json([{ result: { data: envelope } }, { result: "nope" }, 42]));
    expect(outcomes).toEqual(
      Array(3).fill({ error: "Unable to transform response from server", data: undefined, isRpcError: true }),
    );
  });

  it("tells apart errors without a message from errors it cannot read", async () => {
    const outcomes = await callThree(
      json([
        { error: { json: { code: -32603 } } },
        { error: { json: "just text" } },
        { error: { json: { message: "no code" } } },
      ]),
    );
    expect(outcomes).toEqual([
      { error: "Unknown error", data: undefined, isRpcError: true },
      { error: "Unable to transform response from server", data: undefined, isRpcError: true },
      { error: "Unable to transform response from server", data: undefined, isRpcError: true },
    ]);
  });

  it("restores dates, big integers and shared objects", async () => {
    const envelope = {
      json: { commits: [{ committedAt: "2030-01-02T03:04:05.678Z", versionNo: "12345678901234567890" }], again: null },
      meta: {
        values: { "commits.0.committedAt": ["Date"], "commits.0.versionNo": ["bigint"] },
        referentialEqualities: { "commits.0": ["again"] },
        v: 1,
      },
    };
    const [plants] = await callThree(json([{ result: { type: "data", data: envelope } }, {}, {}]));
    const value = (plants as unknown as { value: { commits: { committedAt: Date; versionNo: bigint }[]; again: unknown } }).value;
    expect(value.commits[0].committedAt).toEqual(new Date("2030-01-02T03:04:05.678Z"));
    expect(value.commits[0].versionNo).toBe(12345678901234567890n);
    expect(value.again).toBe(value.commits[0]);
  });
});

describe("query cache", () => {
  const base = "http://cache.example";
  // A body read without streams, so that only the faked timers decide when things happen.
  const answer = (status: number, body: unknown) => () =>
    ({
      ok: status < 300,
      status,
      statusText: "",
      headers: new Headers(),
      json: async () => body,
      arrayBuffer: async () => new TextEncoder().encode(JSON.stringify(body)).buffer,
    }) as unknown as Response;
  const failure = (code: string) => answer(500, [{ error: { json: { message: `failed with ${code}`, code: -32603, data: { code } } } }]);
  const plants = answer(200, [{ result: { data: { json: [{ id: "p1" }] } } }]);
  const advance = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
  // When each request left, on the faked clock.
  const sentAt = () => fetchMock.mock.invocationCallOrder.map((_, i) => times[i]);
  let times: number[] = [];
  // When the fake clock started: read before it, the real clock's lag under load would count.
  let started = 0;

  async function watchPlants(server: () => Response) {
    vi.useFakeTimers();
    started = Date.now();
    times = [];
    const { rpcApi, ApiProvider } = await signedInPage(base, () => {
      times.push(Date.now());
      return server();
    });
    return renderHook(() => rpcApi.catalog.listPlants.useQuery(), { wrapper: ApiProvider });
  }

  it("retries a failed query once, 1 s after the failure", async () => {
    const { result } = await watchPlants(failure("INTERNAL_SERVER_ERROR"));
    await advance(500);
    expect(result.current.failureCount).toBe(1);
    expect(result.current.isError).toBe(false); // the retry is pending
    await advance(60_000);
    const [first, second] = sentAt();
    expect(sentAt()).toHaveLength(2);
    // The zero-delay hops of batching and answering cost the fake clock a few milliseconds.
    expect(first - started).toBeLessThan(10);
    expect(second - first).toBeGreaterThanOrEqual(1000);
    expect(second - first).toBeLessThan(1010);
    expect(result.current.error?.message).toBe("failed with INTERNAL_SERVER_ERROR");
    expect(result.current.failureCount).toBe(2);
  });

  it("sends a query refused as UNAUTHORIZED only once", async () => {
    const { result } = await watchPlants(failure("UNAUTHORIZED"));
    await advance(500);
    expect(result.current.error?.data?.code).toBe("UNAUTHORIZED");
    await advance(60_000);
    expect(sentAt()).toHaveLength(1);
  });

  it("keeps an answer fresh for 30 s and drops it 5 min after its last watcher", async () => {
    vi.useFakeTimers();
    const { rpcApi, ApiProvider } = await signedInPage(base, plants);
    const { useQueryClient } = await import("@tanstack/react-query");
    let cache: ReturnType<typeof useQueryClient> | undefined;
    function Watcher() {
      cache = useQueryClient();
      rpcApi.catalog.listPlants.useQuery();
      return null;
    }
    const tree = (watchers: number) => (
      <ApiProvider>
        {Array.from({ length: watchers }, (_, i) => (
          <Watcher key={i} />
        ))}
      </ApiProvider>
    );
    const { rerender } = render(tree(1));
    await advance(29_000);
    expect(fetchMock).toHaveBeenCalledTimes(1);
    rerender(tree(2)); // mounted while fresh: no request
    await advance(2_000);
    expect(fetchMock).toHaveBeenCalledTimes(1);
    rerender(tree(3)); // mounted once stale: fetched again
    await advance(100);
    expect(fetchMock).toHaveBeenCalledTimes(2);

    rerender(tree(0));
    await advance(299_000);
    expect(cache!.getQueryCache().getAll()).toHaveLength(1);
    await advance(1_000);
    expect(cache!.getQueryCache().getAll()).toHaveLength(0);
  });

  it("builds a new, empty cache and a client for the base URL of each sign-in", async () => {
    const { rpcApi, ApiProvider } = await signedInPage(base, plants);
    const first = renderHook(() => rpcApi.catalog.listPlants.useQuery(), { wrapper: ApiProvider });
    await waitFor(() => expect(first.result.current.isSuccess).toBe(true));
    first.unmount();

    const { setApiBaseUrl } = await import("./baseUrl");
    await setApiBaseUrl("http://other.example/");
    const second = renderHook(() => rpcApi.catalog.listPlants.useQuery(), { wrapper: ApiProvider });
    expect(second.result.current.data).toBeUndefined();
    await waitFor(() => expect(second.result.current.isSuccess).toBe(true));
    expect(sent().map((r) => r.url.split("?")[0])).toEqual([
      `${base}/api/trpc/catalog.listPlants`,
      "http://other.example/api/trpc/catalog.listPlants",
    ]);
  });
});
