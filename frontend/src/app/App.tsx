import { BrowserRouter, Navigate, Outlet, Route, Routes, useNavigate } from "react-router";
import { Toaster } from "sonner";
import { ApiProvider } from "../auth/ApiProvider";
import { AuthProvider, useAuth } from "../auth/AuthProvider";
import { SignInPage } from "../auth/SignInPage";

// Keeps the signed-in pages behind a user and gives them this sign-in's RPC access.
function SignedInGate() {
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

// Stands in for the factory floor until its page exists.
function SignedInHome() {
  const { user, logout } = useAuth();
  const navigate = useNavigate();
  return (
    <div className="flex min-h-screen flex-col items-center justify-center gap-4 bg-background text-foreground">
      <p className="text-sm">Signed in as {user?.name}</p>
      <button
        type="button"
        className="rounded-md border border-border px-3 py-1.5 text-sm hover:bg-accent"
        onClick={() => void logout().finally(() => navigate("/login"))}
      >
        Sign Out
      </button>
    </div>
  );
}

export function App() {
  return (
    <>
      <BrowserRouter>
        <AuthProvider>
          <Routes>
            <Route path="/login" element={<SignInPage />} />
            <Route element={<SignedInGate />}>
              <Route path="/dashboard" element={<SignedInHome />} />
            </Route>
            <Route path="*" element={<Navigate to="/dashboard" replace />} />
          </Routes>
        </AuthProvider>
      </BrowserRouter>
      <Toaster position="bottom-right" richColors closeButton theme="light" visibleToasts={3} duration={4000} />
    </>
  );
}
