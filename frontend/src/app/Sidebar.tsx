import { useState } from "react";
import { Link, useLocation, useNavigate, useParams } from "react-router";
import { LayoutDashboard, LogOut, Moon, Sun, User, Wifi, WifiOff } from "lucide-react";
import { useAuth } from "../auth/AuthProvider";
import { rpcApi } from "../auth/rpcApi";
import { hasDriftSetOf } from "../shared/catalog";
import { BrandMark } from "../shared/BrandMark";
import { SidebarPlantNode, TreeNodeStates } from "./SidebarTree";
import { useTheme } from "./ThemeProvider";

const quietEntry = "text-muted-foreground transition-colors hover:bg-accent hover:text-accent-foreground";

export function Sidebar() {
  const { user, online, logout } = useAuth();
  const { theme, toggle } = useTheme();
  const { pathname } = useLocation();
  const { id } = useParams();
  const navigate = useNavigate();
  const [treeNodeStates] = useState(() => new Map<string, boolean>());

  const plants = rpcApi.catalog.listPlants.useQuery(undefined, { staleTime: 60_000 });
  const machines = rpcApi.catalog.listMachines.useQuery(undefined, { staleTime: 30_000 });

  const hasDriftSet = hasDriftSetOf(machines.data);
  const activeMachineId = pathname.startsWith("/machines/") ? id : undefined;
  const floorCurrent = pathname === "/dashboard";
  const plantList = plants.data ?? [];

  async function signOut() {
    try {
      await logout();
    } finally {
      navigate("/login");
    }
  }

  return (
    <aside className="flex w-60 shrink-0 flex-col border-r border-border bg-card">
      <div className="flex h-14 shrink-0 items-center justify-between border-b border-border px-4">
        <div className="flex min-w-0 items-center gap-2">
          <BrandMark size="1.5rem" />
          <span className="text-sm font-semibold">quillBrace</span>
        </div>
        <button
          type="button"
          title={theme === "dark" ? "Switch to light mode" : "Switch to dark mode"}
          className={`rounded-md p-1.5 ${quietEntry}`}
          onClick={toggle}
        >
          {theme === "dark" ? (
            <Sun className="h-4 w-4" aria-hidden="true" />
          ) : (
            <Moon className="h-4 w-4" aria-hidden="true" />
          )}
        </button>
      </div>

      <nav className="flex flex-1 flex-col gap-1 overflow-y-auto p-2">
        <Link
          to="/dashboard"
          aria-current={floorCurrent ? "page" : undefined}
          className={`flex items-center gap-2 rounded-md px-3 py-2 text-sm ${
            floorCurrent ? "bg-primary text-primary-foreground" : quietEntry
          }`}
        >
          <LayoutDashboard className="h-4 w-4 shrink-0" aria-hidden="true" />
          Factory Floor
        </Link>
        {plantList.length > 0 && (
          <div className="mt-1" role="group" aria-labelledby="sidebar-plants">
            <div
              id="sidebar-plants"
              className="mb-1 px-3 text-[10px] font-semibold uppercase tracking-wider text-muted-foreground dark:text-muted-foreground/60"
            >
              Plants
            </div>
            <TreeNodeStates.Provider value={treeNodeStates}>
              {plantList.map((plant) => (
                <SidebarPlantNode key={plant.id} plant={plant} activeMachineId={activeMachineId} hasDriftSet={hasDriftSet} />
              ))}
            </TreeNodeStates.Provider>
          </div>
        )}
      </nav>

      <div className="flex shrink-0 flex-col gap-1 border-t border-border p-2">
        <div
          className={`flex items-center gap-1.5 px-3 py-1 text-[10px] font-medium ${
            online ? "text-emerald-700 dark:text-emerald-500" : "text-red-600 dark:text-red-400"
          }`}
        >
          {online ? (
            <Wifi className="h-3.5 w-3.5 shrink-0" aria-hidden="true" />
          ) : (
            <WifiOff className="h-3.5 w-3.5 shrink-0" aria-hidden="true" />
          )}
          {online ? "Connected" : "Offline"}
        </div>
        {user && (
          <div className="flex items-center gap-2 px-3 py-1.5">
            <div className="flex h-7 w-7 shrink-0 items-center justify-center rounded-full bg-primary/10">
              <User className="h-3.5 w-3.5 text-primary" aria-hidden="true" />
            </div>
            <div className="min-w-0 flex-1">
              <div className="truncate text-xs font-medium text-card-foreground">{user.name}</div>
              <div className="min-h-[1.5em] truncate text-[10px] text-muted-foreground">{Array.isArray(user.roles) ? user.roles.join(", ") : ""}</div>
            </div>
          </div>
        )}
        <button
          type="button"
          className={`flex w-full items-center gap-2 rounded-md px-3 py-2 text-sm ${quietEntry}`}
          onClick={() => void signOut().catch((failure: unknown) => console.error(failure))}
        >
          <LogOut className="h-4 w-4 shrink-0" aria-hidden="true" />
          Sign Out
        </button>
      </div>
    </aside>
  );
}
