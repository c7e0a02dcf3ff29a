// Test helpers of the commit views: a signed-in page on a memory router with the fake server,
// and commit fixtures in the server's shape.
import { configure, render } from "@testing-library/react";
import { useEffect, type ReactNode } from "react";
import { MemoryRouter, Route, Routes, useLocation, useNavigate, type NavigateFunction } from "react-router";
import { Toaster } from "sonner";
import { isStandIn, type StandIn } from "../testing/standIn";
import { loadPage, type FakeServer, type LoadedPage } from "../testing/testApp";

// A busy machine can take more than the default second between a click and the next answer.
configure({ asyncUtilTimeout: 5000 });

export const tester = { id: "u1", name: "Olivia Operator", roles: ["operator"] };

export const router: { navigate?: NavigateFunction; path?: string } = {};

function RouterProbe() {
  const navigate = useNavigate();
  const { pathname, search } = useLocation();
  useEffect(() => {
    router.navigate = navigate;
    router.path = pathname + search;
  });
  return null;
}

export interface Loaded<M> extends LoadedPage {
  module: M;
}

/**
 * Signs in with the fake shell (as the operator on a stand-in), loads `modulePath` as a fresh module beside the RPC modules, and
 * renders the routes that `routes` builds from it behind the sign-in gate.
 */
export async function showSignedIn<M>(
  server: FakeServer | StandIn,
  load: () => Promise<M>,
  path: string,
  routes: (module: M) => ReactNode,
): Promise<Loaded<M>> {
  const page = isStandIn(server) ? await loadPage(server, "operator") : await loadPage(server, tester);
  const module = await load();
  const { gate, auth } = page;
  render(
    <>
      <MemoryRouter initialEntries={[path]}>
        <auth.AuthProvider>
          <RouterProbe />
          <Routes>
            <Route element={<gate.AuthGate />}>{routes(module)}</Route>
            <Route path="*" element={<p>elsewhere</p>} />
          </Routes>
        </auth.AuthProvider>
      </MemoryRouter>
      <Toaster />
    </>,
  );
  return { ...page, module };
}

const HOUR = 3600_000;

export function listItem(overrides: Record<string, unknown> = {}) {
  return {
    id: "c1",
    versionNo: 1n,
    message: "Initial baseline",
    kind: "baseline",
    committedAt: new Date(Date.now() - 2 * HOUR),
    treeSha: "a".repeat(64),
    component: { id: "comp-plc", name: "Main Program" },
    author: { id: "u9", displayName: "Jonas Becker" },
    reviewer: null,
    ...overrides,
  };
}

export function detail(overrides: Record<string, unknown> = {}) {
  return {
    ...listItem({ id: "c5", versionNo: 5n, message: "Backup found changes made without a change request", kind: "auto_backup_drift" }),
    treeSha: "0123456789abcdef0123456789abcdef",
    component: {
      id: "comp-plc",
      name: "Main Program",
      kind: "plc_program",
      device: { id: "d1", vendor: "Aldermark", model: "Quill 42F", machine: { id: "m1", name: "Spot Welder SW-12", code: "SW-12" } },
    },
    parentCommit: { id: "c4", versionNo: 4n, treeSha: "fedcba9876543210fedcba" },
    tags: [],
    crCommits: [],
    signatures: [],
    ...overrides,
  };
}
