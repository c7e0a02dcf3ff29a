import { Navigate, Outlet } from "react-router";
import { ApiProvider } from "../auth/ApiProvider";
import { useAuth } from "../auth/AuthProvider";

/**
 * Keeps every signed-in page behind a user. Mounting ApiProvider here, and only here, gives each
 * sign-in a new query cache and RPC client, dropped with everything cached when the user leaves.
 */
export function AuthGate() {
  const { user, loading } = useAuth();
  if (loading) {
    return (
      <div className="flex min-h-screen items-center justify-center bg-background text-foreground">
        <p className="text-muted-foreground">Loading...</p>
      </div>
    );
  }
  if (!user) return <Navigate to="/login" replace />;
  return (
    <ApiProvider>
      <Outlet />
    </ApiProvider>
  );
}
