import { useEffect, useRef, useState, type ReactNode } from "react";
import { useParams } from "react-router";
import { Cpu, HardDrive, History } from "lucide-react";
import { toast } from "sonner";
import { Breadcrumbs, type BreadcrumbItem } from "../shared/Breadcrumbs";
import { useAuth } from "../auth/AuthProvider";
import { rpcApi } from "../auth/rpcApi";
import { CommitHistoryPanel } from "../commits/CommitHistoryPanel";
import { CheckInDialog } from "./CheckInDialog";
import { ComponentRow } from "./ComponentRow";
import type { Component, Device } from "../shared/records";

type Tab = "components" | "history";

function Centred({ children }: { children: ReactNode }) {
  return <div className="flex h-full items-center justify-center text-muted-foreground">{children}</div>;
}

function DeviceCard({ device }: { device: Device }) {
  return (
    <div className="rounded-lg border border-border bg-card p-3">
      <p className="text-sm font-medium">
        {device.kind} — {device.vendor ?? "Unknown"}
      </p>
      <p className="text-xs text-muted-foreground">
        {device.model ?? "—"} · {device.ipAddress ?? "no IP"}
      </p>
    </div>
  );
}

function TabButton({ active, onClick, children }: { active: boolean; onClick(): void; children: ReactNode }) {
  return (
    <button
      type="button"
      role="tab"
      aria-selected={active}
      onClick={onClick}
      className={`-mb-px flex items-center gap-2 border-b-2 px-1 pb-2 text-sm font-medium transition-colors ${
        active ? "border-primary text-primary" : "border-transparent text-muted-foreground hover:text-foreground"
      }`}
    >
      {children}
    </button>
  );
}

export function MachinePage() {
  const { id = "" } = useParams();
  const currentUserId = useAuth().user?.id;
  const utils = rpcApi.useUtils();
  const machineQuery = rpcApi.catalog.getMachine.useQuery({ id }, { enabled: id !== "" });
  const componentsQuery = rpcApi.component.list.useQuery();

  const [activeTab, setActiveTab] = useState<Tab>("components");
  const [checkoutError, setCheckoutError] = useState<string | undefined>();
  const [checkInTarget, setCheckInTarget] = useState<{ componentId: string; componentName: string } | undefined>();

  const clearError = useRef<ReturnType<typeof setTimeout>>(undefined);
  useEffect(() => () => clearTimeout(clearError.current), []);

  // Callbacks of the mutation itself, so that each of several check-outs reports its own outcome.
  const checkout = rpcApi.component.checkout.useMutation({
    onSuccess() {
      setCheckoutError(undefined);
      void utils.component.list.invalidate();
      toast.success("Component checked out", { description: "Lock acquired — you can now edit files locally" });
    },
    onError(error) {
      // A refusal usually means someone else holds the lock: show who, not the stale row.
      void utils.component.list.invalidate();
      setCheckoutError(error.message);
      toast.error("Checkout failed", { description: error.message });
      clearTimeout(clearError.current);
      clearError.current = setTimeout(() => setCheckoutError(undefined), 5000);
    },
  });

  const machine = machineQuery.data;
  useEffect(() => {
    if (machine) document.title = `${machine.name} — quillBrace`;
  }, [machine]);

  if (machineQuery.isLoading) return <Centred>Loading machine...</Centred>;
  if (!machine) return <Centred>Machine not found</Centred>;

  const components: Component[] = (componentsQuery.data ?? []).filter((c) => c.device.machine.id === id);
  const plantName = machine.cell?.line?.plant?.name;
  const lineName = machine.cell?.line?.name;
  const trail: BreadcrumbItem[] = [{ label: "Factory Floor", to: "/dashboard" }];
  if (plantName) trail.push({ label: plantName });
  if (lineName) trail.push({ label: lineName });
  trail.push({ label: machine.name });

  return (
    <div className="flex flex-col gap-6">
      <Breadcrumbs items={trail} />

      <div>
        <h1 className="text-2xl font-bold">{machine.name}</h1>
        <p className="text-sm text-muted-foreground">
          {[machine.code, plantName ?? "Unknown plant", lineName ?? "—", machine.cell?.name ?? "—"].join(" · ")}
        </p>
      </div>

      <section>
        <h2 className="mb-3 flex items-center gap-2 text-sm font-semibold">
          <HardDrive className="h-4 w-4" aria-hidden="true" />
          Devices ({machine.devices.length})
        </h2>
        <div className="grid gap-3 sm:grid-cols-2 lg:grid-cols-3">
          {machine.devices.map((device) => (
            <DeviceCard key={device.id} device={device} />
          ))}
        </div>
      </section>

      <div role="tablist" className="flex gap-6 border-b border-border">
        <TabButton active={activeTab === "components"} onClick={() => setActiveTab("components")}>
          <Cpu className="h-4 w-4" aria-hidden="true" />
          Components ({components.length})
        </TabButton>
        <TabButton active={activeTab === "history"} onClick={() => setActiveTab("history")}>
          <History className="h-4 w-4" aria-hidden="true" />
          History
        </TabButton>
      </div>

      {activeTab === "history" ? (
        <div role="tabpanel">
          <CommitHistoryPanel machineId={id} />
        </div>
      ) : (
        <div role="tabpanel" className="flex flex-col gap-3">
          {checkoutError !== undefined && (
            <p role="alert" className="rounded-md bg-destructive/10 px-3 py-2 text-sm text-destructive">
              {checkoutError}
            </p>
          )}
          {components.length === 0 ? (
            <p className="text-sm text-muted-foreground">No components found for this machine.</p>
          ) : (
            // In a narrow window the table scrolls sideways rather than cut its Actions column.
            <div className="w-full overflow-x-auto rounded-lg border border-border">
              <table className="w-full whitespace-nowrap text-sm">
                <thead className="bg-muted/50 text-left text-muted-foreground">
                  <tr>
                    <th className="px-4 py-2 font-medium">Name</th>
                    <th className="px-4 py-2 font-medium">Type</th>
                    <th className="px-4 py-2 font-medium">Version</th>
                    <th className="px-4 py-2 font-medium">Lock</th>
                    {/* Wide enough for every state of the row's controls, so columns do not shift. */}
                    <th className="w-52 px-4 py-2 text-right font-medium">Actions</th>
                  </tr>
                </thead>
                <tbody>
                  {components.map((comp) => (
                    <ComponentRow
                      key={comp.id}
                      comp={comp}
                      currentUserId={currentUserId}
                      checkingOut={checkout.isPending && checkout.variables?.componentId === comp.id}
                      onCheckout={() => checkout.mutate({ componentId: comp.id })}
                      onCheckin={() => setCheckInTarget({ componentId: comp.id, componentName: comp.name })}
                    />
                  ))}
                </tbody>
              </table>
            </div>
          )}
        </div>
      )}

      {checkInTarget && (
        <CheckInDialog
          componentId={checkInTarget.componentId}
          componentName={checkInTarget.componentName}
          machineId={id}
          currentUserId={currentUserId}
          onClose={() => setCheckInTarget(undefined)}
          onSuccess={() => {
            // Only that component's dialog: one of another component opened meanwhile stays.
            setCheckInTarget((target) => (target?.componentId === checkInTarget.componentId ? undefined : target));
            void utils.component.list.invalidate();
          }}
        />
      )}
    </div>
  );
}
