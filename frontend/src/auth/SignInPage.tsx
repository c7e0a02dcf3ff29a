import { useEffect, useState, type FormEvent } from "react";
import { Navigate, useNavigate } from "react-router";
import { ChevronDown, ChevronRight, Server } from "lucide-react";
import { BrandMark } from "../shared/BrandMark";
import { useAuth } from "./AuthProvider";
import { getApiBaseUrl, setApiBaseUrl } from "./baseUrl";

const demoUsers: string[] = __QB_DEMO_USERS__;
const demoPassword: string = __QB_DEMO_PASSWORD__;
const devServerUrl: string = __QB_DEV_SERVER_URL__;

const inputClass =
  "w-full rounded-md border border-input bg-background px-3 py-2 text-foreground " +
  "placeholder:text-muted-foreground focus:outline-none focus:ring-2 focus:ring-ring";

interface SignInFieldProps {
  id: string;
  label: string;
  type: "email" | "password";
  autoComplete: string;
  placeholder: string;
  value: string;
  onChange: (value: string) => void;
}

function SignInField({ id, label, type, autoComplete, placeholder, value, onChange }: SignInFieldProps) {
  return (
    <div className="flex flex-col gap-1.5">
      <label htmlFor={id} className="text-sm font-medium text-card-foreground">
        {label}
      </label>
      <input
        id={id}
        type={type}
        required
        autoComplete={autoComplete}
        placeholder={placeholder}
        className={`${inputClass} text-sm`}
        value={value}
        onChange={(event) => onChange(event.target.value)}
      />
    </div>
  );
}

export function SignInPage() {
  const { login, user } = useAuth();
  const navigate = useNavigate();
  const [email, setEmail] = useState("");
  const [password, setPassword] = useState("");
  const [errorText, setErrorText] = useState("");
  const [submitting, setSubmitting] = useState(false);
  const [serverUrl, setServerUrl] = useState("");
  const [serverOpen, setServerOpen] = useState(false);

  useEffect(() => {
    document.title = "Sign In — quillBrace";
    let live = true;
    void getApiBaseUrl().then((url) => {
      // Filled once; whatever the user typed meanwhile wins.
      if (live) setServerUrl((current) => (current === "" ? url : current));
    });
    return () => {
      live = false;
    };
  }, []);

  if (user) return <Navigate to="/dashboard" replace />;

  async function submit(event: FormEvent<HTMLFormElement>) {
    event.preventDefault();
    if (submitting) return;
    setErrorText("");
    setSubmitting(true);
    try {
      const server = serverUrl.trim();
      if (server !== "") await setApiBaseUrl(server);
      await login(email, password);
      navigate("/dashboard");
    } catch (failure) {
      // Sign-in failures are errors with a message; a store failure arrives as a bare text.
      setErrorText(failure instanceof Error && failure.message ? failure.message : "Login failed");
    } finally {
      setSubmitting(false);
    }
  }

  const showDemo = demoUsers.length > 0 || demoPassword !== "";

  return (
    <div className="flex min-h-screen items-center justify-center bg-background">
      <div className="w-full max-w-sm rounded-lg border border-border bg-card p-8 shadow-lg">
        <div className="mb-6 flex flex-col items-center gap-2">
          <BrandMark size="3.5rem" />
          <h1 className="text-xl font-bold text-card-foreground">quillBrace</h1>
          <p className="text-sm text-muted-foreground">Industrial Change Management</p>
        </div>

        <form className="flex flex-col gap-4" onSubmit={(event) => void submit(event)}>
          {errorText !== "" && (
            <div role="alert" className="rounded-md bg-destructive/10 px-3 py-2 text-sm text-destructive">
              {errorText}
            </div>
          )}

          <SignInField
            id="signin-email"
            label="Email"
            type="email"
            autoComplete="email"
            placeholder="name@company.com"
            value={email}
            onChange={setEmail}
          />
          <SignInField
            id="signin-password"
            label="Password"
            type="password"
            autoComplete="current-password"
            placeholder="Enter password"
            value={password}
            onChange={setPassword}
          />

          <div>
            <button
              type="button"
              aria-expanded={serverOpen}
              className="flex items-center gap-1 text-xs text-muted-foreground transition-colors hover:text-foreground"
              onClick={() => setServerOpen((open) => !open)}
            >
              {serverOpen ? (
                <ChevronDown className="h-3 w-3" aria-hidden="true" />
              ) : (
                <ChevronRight className="h-3 w-3" aria-hidden="true" />
              )}
              <Server className="h-3 w-3" aria-hidden="true" />
              Server
            </button>
            {serverOpen && (
              <input
                type="url"
                aria-label="Server"
                placeholder={devServerUrl}
                className={`${inputClass} mt-1.5 text-xs`}
                value={serverUrl}
                onChange={(event) => setServerUrl(event.target.value)}
              />
            )}
          </div>

          <button
            type="submit"
            disabled={submitting}
            className="w-full rounded-md bg-primary px-4 py-2 text-sm font-medium text-primary-foreground transition-colors hover:bg-primary/90 disabled:opacity-50"
          >
            {submitting ? "Signing in..." : "Sign In"}
          </button>
        </form>

        {showDemo && (
          <div className="mt-4 rounded-lg border border-dashed border-border p-3">
            <p className="mb-1.5 text-[10px] font-medium text-muted-foreground">Demo Credentials</p>
            <div className="flex flex-col gap-1 font-mono text-[11px] text-muted-foreground">
              {demoUsers.map((address) => (
                <div key={address}>{address}</div>
              ))}
              <div className="pt-1 text-[10px]">
                Password: <span className="text-foreground">{demoPassword}</span>
              </div>
            </div>
          </div>
        )}
      </div>
    </div>
  );
}
