import { BrowserRouter, Navigate, Route, Routes } from "react-router";
import { Toaster } from "sonner";
import { AuthProvider } from "../auth/AuthProvider";
import { SignInPage } from "../auth/SignInPage";
import { CommitPage } from "../commits/CommitPage";
import { ComparePage } from "../commits/ComparePage";
import { FactoryFloorPage } from "../floor/FactoryFloorPage";
import { MachinePage } from "../machine/MachinePage";
import { AppLayout } from "./AppLayout";
import { AuthGate } from "./AuthGate";
import { ThemeProvider } from "./ThemeProvider";

export function AppRoutes() {
  return (
    <Routes>
      <Route path="/login" element={<SignInPage />} />
      <Route element={<AuthGate />}>
        <Route element={<AppLayout />}>
          <Route path="/dashboard" element={<FactoryFloorPage />} />
          <Route path="/machines/:id" element={<MachinePage />} />
          <Route path="/commits/:id" element={<CommitPage />} />
          <Route path="/commits/:id/compare" element={<ComparePage />} />
        </Route>
      </Route>
      <Route path="*" element={<Navigate to="/dashboard" replace />} />
    </Routes>
  );
}

/** The whole front end: the router with its providers, and beside it the one toast area. */
export function App() {
  return (
    <>
      <BrowserRouter>
        <ThemeProvider>
          <AuthProvider>
            <AppRoutes />
          </AuthProvider>
        </ThemeProvider>
      </BrowserRouter>
      {/* Kept light in both themes, outside the theme on purpose. */}
      <Toaster position="bottom-right" richColors closeButton theme="light" visibleToasts={3} duration={4000} />
    </>
  );
}
