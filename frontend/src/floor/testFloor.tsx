// Test helper: the signed-in application on /dashboard against a stand-in or the fake server,
// with the floor's own region to look in. Test files must mock "../native/platformFetch"
// themselves, with `vi.fn()`.
import { act, render, screen } from "@testing-library/react";
import { MemoryRouter, Route, Routes, useParams } from "react-router";
import { isStandIn, type StandIn } from "../testing/standIn";
import { createFakeServer, loadPage, type FakeServer, type LoadedPage } from "../testing/testApp";

export const olivia = { id: "u1", name: "Olivia Operator", roles: ["operator"] };

function MachineStub() {
  return <p>machine page {useParams().id}</p>;
}

export async function showFloor(server: FakeServer | StandIn = createFakeServer()): Promise<LoadedPage> {
  const page = isStandIn(server) ? await loadPage(server, "operator") : await loadPage(server, olivia);
  const { gate, layout, theme, auth } = page;
  const { FactoryFloorPage } = await import("./FactoryFloorPage");
  render(
    <MemoryRouter initialEntries={["/dashboard"]}>
      <theme.ThemeProvider>
        <auth.AuthProvider>
          <Routes>
            <Route element={<gate.AuthGate />}>
              <Route element={<layout.AppLayout />}>
                <Route path="/dashboard" element={<FactoryFloorPage />} />
                <Route path="/machines/:id" element={<MachineStub />} />
              </Route>
            </Route>
          </Routes>
        </auth.AuthProvider>
      </theme.ThemeProvider>
    </MemoryRouter>,
  );
  await screen.findByRole("main");
  await act(async () => {});
  return page;
}

/** The page area, without the sidebar. */
export const floor = () => screen.getByRole("main");
