import type { MachineStatus } from "../shared/catalog";

const BADGE_COLOURS: Record<string, string> = {
  production: "bg-emerald-500/20 text-emerald-700 dark:text-emerald-400",
  online: "bg-emerald-500/20 text-emerald-700 dark:text-emerald-400",
  offline: "bg-red-500/20 text-red-700 dark:text-red-400",
  maintenance: "bg-yellow-500/20 text-yellow-700 dark:text-yellow-400",
};
const NEUTRAL = "bg-muted text-muted-foreground";

/** Only the four known values have colours of their own; any other text (or none) is neutral. */
export function machineStatusBadgeColours(status: MachineStatus | null | undefined): string {
  return (status != null && Object.hasOwn(BADGE_COLOURS, status) && BADGE_COLOURS[status]) || NEUTRAL;
}

export function MachineStatusBadge({ status }: { status: MachineStatus | null | undefined }) {
  return (
    <span className={`inline-flex shrink-0 items-center rounded-full px-2 text-xs font-medium ${machineStatusBadgeColours(status)}`}>
      {status}
    </span>
  );
}
