import { Link } from "react-router";
import { Activity, Cpu, Factory } from "lucide-react";
import { plantMachines, type Machine, type Plant } from "../shared/catalog";
import { MachineStatusBadge } from "./MachineStatusBadge";

// The red border and ground that mark drift on the banner, the tile and the cards.
export const driftSurface = "border-red-500/30 bg-red-500/5";

function MachineCard({ machine, drifted }: { machine: Machine; drifted: boolean }) {
  return (
    <Link
      to={`/machines/${machine.id}`}
      className={`block rounded-lg border p-4 text-card-foreground transition-colors hover:border-primary/50 ${
        drifted ? driftSurface : "border-border bg-card"
      }`}
    >
      <div className="flex items-center justify-between gap-2">
        <div className="flex min-w-0 items-center gap-2">
          <Cpu className={`h-4 w-4 shrink-0 ${drifted ? "text-red-500" : "text-primary"}`} aria-hidden="true" />
          <span className="truncate text-sm font-semibold">{machine.name}</span>
        </div>
        {drifted ? (
          <span className="shrink-0 rounded-full bg-red-500/10 px-2 py-0.5 text-[9px] font-bold uppercase tracking-wide text-red-600 dark:text-red-400">
            Drift
          </span>
        ) : (
          <MachineStatusBadge status={machine.status} />
        )}
      </div>
      <div className="mt-1 text-sm text-muted-foreground">{machine.code}</div>
      <div className="mt-2 flex items-center gap-1.5 text-sm text-muted-foreground">
        <Activity className="h-3.5 w-3.5 shrink-0" aria-hidden="true" />
        {machine.devices?.length ?? 0} devices
      </div>
      {drifted && (
        <div className="mt-2 text-sm font-medium text-red-600 dark:text-red-400">Drift detected — needs acknowledgement</div>
      )}
    </Link>
  );
}

/** One plant's header and its machine cards; lines and cells only set the order. */
export function PlantSection({ plant, hasDriftSet }: { plant: Plant; hasDriftSet: ReadonlySet<string> }) {
  const machines = plantMachines(plant);
  if (machines.length === 0) return null;
  return (
    <section aria-label={`${plant.code} — ${plant.name}`}>
      <div className="flex flex-wrap items-center gap-2">
        <Factory className="h-4 w-4 shrink-0 text-primary" aria-hidden="true" />
        <h2 className="text-sm font-semibold">
          {plant.code} — {plant.name}
        </h2>
        <span className="text-sm text-muted-foreground">
          {plant.country} · {machines.length} machines
        </span>
      </div>
      <div className="mt-3 grid grid-cols-1 gap-3 sm:grid-cols-2 lg:grid-cols-3">
        {machines.map((machine) => (
          <MachineCard key={machine.id} machine={machine} drifted={hasDriftSet.has(machine.id)} />
        ))}
      </div>
    </section>
  );
}
