const DOT_COLOURS: Record<string, string> = {
  production: "bg-emerald-500",
  online: "bg-emerald-500",
  offline: "bg-red-500",
  maintenance: "bg-yellow-500",
};

export function machineStatusDotColour(status: string | null | undefined): string {
  return (status != null && Object.hasOwn(DOT_COLOURS, status) && DOT_COLOURS[status]) || "bg-gray-400";
}

export function MachineStatusDot({ status }: { status: string | null | undefined }) {
  return <span className={`h-2 w-2 shrink-0 rounded-full ${machineStatusDotColour(status)}`} aria-hidden="true" />;
}
