import { Outlet, useLocation } from "react-router";
import { PageErrorBoundary } from "./PageErrorBoundary";
import { Sidebar } from "./Sidebar";

/** The frame of every signed-in page: the sidebar, and the page in a main area that scrolls by itself. */
export function AppLayout() {
  const location = useLocation();
  return (
    <div className="flex h-screen overflow-hidden bg-background text-foreground">
      <Sidebar />
      <main className="min-w-0 flex-1 overflow-auto p-6">
        {/* Not a key: a page moving to another id stays mounted. */}
        <PageErrorBoundary resetKey={location.key}>
          <Outlet />
        </PageErrorBoundary>
      </main>
    </div>
  );
}
