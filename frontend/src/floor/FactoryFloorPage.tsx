import { useEffect, useMemo, useState, type ReactNode } from "react";
import { CircleCheck, Cpu, Download, Factory, HardDrive, TriangleAlert } from "lucide-react";
import { rpcApi } from "../auth/rpcApi";
import { allMachinesOf, hasDriftSetOf, type Machine, type Plant } from "../shared/catalog";
import { ImportProjectFolderDialog } from "./ImportProjectFolderDialog";
import { driftSurface, PlantSection } from "./PlantSection";
import { useInvalidateCatalog } from "./useInvalidateCatalog";

const MACHINE_POLL_MS = 30_000;

const primaryButton =
  "flex w-full items-center justify-center gap-2 rounded-md bg-primary px-4 py-2 text-sm font-medium text-primary-foreground transition-colors hover:bg-primary/90 disabled:opacity-50";
const outlineButton =
  "flex w-full items-center justify-center gap-2 rounded-md border border-border bg-background px-4 py-2 text-sm font-medium transition-colors hover:bg-accent hover:text-accent-foreground";

function Tile({ label, value, icon, className, numberClassName }: {
  label: string;
  value: number;
  icon: ReactNode;
  className: string;
  numberClassName: string;
}) {
  return (
    <div className={`rounded-lg border p-3 ${className}`} role="group" aria-label={label}>
      <div className="flex items-center gap-2">
        {icon}
        <span className={`text-2xl font-bold tabular-nums ${numberClassName}`}>{value}</span>
      </div>
      <div className="text-[11px] uppercase tracking-wider text-muted-foreground">{label}</div>
    </div>
  );
}

function EmptyState({ onImportFolder }: { onImportFolder: () => void }) {
  const invalidateCatalog = useInvalidateCatalog();
  const demo = rpcApi.catalog.importDemoData.useMutation({ onSuccess: invalidateCatalog });
  return (
    <div className="flex justify-center py-16">
      <div className="w-full max-w-md rounded-lg border border-border bg-card p-8 text-center text-card-foreground">
        <Cpu className="mx-auto h-12 w-12 text-muted-foreground/50" aria-hidden="true" />
        <h2 className="mt-4 text-lg font-semibold">No machines yet</h2>
        <p className="mt-2 text-sm text-muted-foreground">
          Pull the demo dataset or import a project folder from your local PLC/HMI environment.
        </p>
        <div className="mt-6 flex flex-col gap-3">
          <button type="button" className={primaryButton} disabled={demo.isPending} onClick={() => demo.mutate()}>
            <Download className="h-4 w-4 shrink-0" aria-hidden="true" />
            {demo.isPending ? "Importing..." : "Pull Demo Data"}
          </button>
          <button type="button" className={outlineButton} onClick={onImportFolder}>
            <HardDrive className="h-4 w-4 shrink-0" aria-hidden="true" />
            Import Project Folder
          </button>
        </div>
        {demo.error && <p className="mt-3 text-sm text-red-600 dark:text-red-400">{demo.error.message}</p>}
      </div>
    </div>
  );
}

export function FactoryFloorPage() {
  const [importDialogOpen, setImportDialogOpen] = useState(false);
  const plants = rpcApi.catalog.listPlants.useQuery();
  const machines = rpcApi.catalog.listMachines.useQuery(undefined, { refetchInterval: MACHINE_POLL_MS });

  useEffect(() => {
    document.title = "Factory Floor — quillBrace";
  }, []);

  // Built once per answer; every drift test below is a lookup.
  const hasDriftSet = useMemo(() => hasDriftSetOf(machines.data), [machines.data]);
  const allMachines = useMemo(() => allMachinesOf(plants.data), [plants.data]);
  const driftedCount = useMemo(
    () => allMachines.filter((machine) => hasDriftSet.has(machine.id)).length,
    [allMachines, hasDriftSet],
  );

  return (
    <>
      {plants.isPending ? (
        <div className="flex h-full items-center justify-center text-muted-foreground">Loading machines...</div>
      ) : (
        <Floor
          plants={plants.data ?? []}
          allMachines={allMachines}
          hasDriftSet={hasDriftSet}
          driftedCount={driftedCount}
          onImportFolder={() => setImportDialogOpen(true)}
        />
      )}
      {/* Mounted in every state, so that it keeps its step while the floor changes behind it. */}
      <ImportProjectFolderDialog open={importDialogOpen} onOpenChange={setImportDialogOpen} />
    </>
  );
}

function Floor({ plants, allMachines, hasDriftSet, driftedCount, onImportFolder }: {
  plants: Plant[];
  allMachines: Machine[];
  hasDriftSet: ReadonlySet<string>;
  driftedCount: number;
  onImportFolder: () => void;
}) {
  const drifted = driftedCount > 0;
  return (
    <div className="flex flex-col gap-6">
      <header>
        <h1 className="text-2xl font-bold">Factory Floor</h1>
        <p className="text-sm text-muted-foreground">
          {allMachines.length} machines across {plants.length} plants
        </p>
      </header>

      {allMachines.length > 0 && drifted && (
        <div className={`flex items-center gap-3 rounded-lg border px-4 py-3 ${driftSurface}`}>
          <TriangleAlert className="h-5 w-5 shrink-0 text-red-500" aria-hidden="true" />
          <span className="font-medium text-red-600 dark:text-red-400">
            {driftedCount === 1 ? "1 machine" : `${driftedCount} machines`} with unacknowledged drift
          </span>
          <span className="ml-auto text-sm text-muted-foreground">Open a machine to acknowledge</span>
        </div>
      )}

      {allMachines.length > 0 ? (
        <>
          <div className="grid grid-cols-3 gap-3">
            <Tile
              label="Machines"
              value={allMachines.length}
              icon={<Factory className="h-5 w-5 shrink-0 text-primary" aria-hidden="true" />}
              className="border-border bg-card text-card-foreground"
              numberClassName=""
            />
            <Tile
              label="Drifted"
              value={driftedCount}
              icon={
                <TriangleAlert
                  className={`h-5 w-5 shrink-0 ${drifted ? "text-red-500" : "text-muted-foreground"}`}
                  aria-hidden="true"
                />
              }
              className={drifted ? driftSurface : "border-border bg-card text-card-foreground"}
              numberClassName={drifted ? "text-red-600 dark:text-red-400" : "text-foreground"}
            />
            <Tile
              label="Clean"
              value={allMachines.length - driftedCount}
              icon={<CircleCheck className="h-5 w-5 shrink-0 text-emerald-500" aria-hidden="true" />}
              className="border-border bg-card text-card-foreground"
              numberClassName="text-emerald-600 dark:text-emerald-400"
            />
          </div>
          {plants.map((plant) => (
            <PlantSection key={plant.id} plant={plant} hasDriftSet={hasDriftSet} />
          ))}
        </>
      ) : (
        <EmptyState onImportFolder={onImportFolder} />
      )}
    </div>
  );
}
