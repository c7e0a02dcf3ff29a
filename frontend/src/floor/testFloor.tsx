// Test helper: the signed-in application on /dashboard against a stand-in or the fake server,
// with the floor's own region to look in. Test files must mock "../native/platformFetch"
// themselves, with `vi.fn()`.
import { act, screen } from "@testing-library/react";
import { Route, useParams } from "react-router";
import type { StandIn } from "../testing/standIn";
import { createFakeServer, loadSignedIn, renderSignedIn, type FakeServer, type LoadedPage } from "../testing/testApp";

function MachineStub() {
  return <p>machine page {useParams().id}</p>;
}

export async function showFloor(server: FakeServer | StandIn = createFakeServer()): Promise<LoadedPage> {
  const page = await loadSignedIn(server);
  const { FactoryFloorPage } = await import("./FactoryFloorPage");
  renderSignedIn(page, "/dashboard", {
    themed: true,
    routes: (
      <Route element={<page.layout.AppLayout />}>
        <Route path="/dashboard" element={<FactoryFloorPage />} />
        <Route path="/machines/:id" element={<MachineStub />} />
      </Route>
    ),
  });
  await screen.findByRole("main");
  await act(async () => {});
  return page;
}

/** The page area, without the sidebar. */
export const floor = () => screen.getByRole("main");
