import { useMemo, useState } from "react";
import { Clock, GitCommitHorizontal, Table, type LucideIcon } from "lucide-react";
import { rpcApi } from "../auth/rpcApi";
import { CommitTableView } from "./CommitTableView";
import { CommitTimelineView } from "./CommitTimelineView";
import {
  buildLaneMap,
  commitKindFilterOptions,
  componentNames,
  laneColor,
  textOnLane,
  type Commit,
  type CommitKind,
} from "./vocabulary";

const HISTORY_LIMIT = 100;

/** The list query's input: `kind` only for a chosen kind, never sent empty. */
export function historyQueryInput(machineId: string, kind: CommitKind | "") {
  return kind === "" ? { machineId, limit: HISTORY_LIMIT } : { machineId, limit: HISTORY_LIMIT, kind };
}

function CommitMark({ text }: { text: string }) {
  return (
    <div className="flex flex-col items-center justify-center gap-2 py-12 text-sm text-muted-foreground">
      <GitCommitHorizontal className="h-8 w-8 text-muted-foreground/50" aria-hidden="true" />
      <p>{text}</p>
    </div>
  );
}

function PlaceholderRows() {
  return (
    <div className="flex flex-col gap-3" aria-busy="true" aria-label="Loading commits">
      {Array.from({ length: 5 }, (_, i) => (
        <div key={i} data-placeholder-row className="flex animate-pulse items-center gap-3">
          <div className="h-10 w-10 shrink-0 rounded-full bg-muted" />
          <div className="flex flex-1 flex-col gap-2">
            <div className="h-3 w-3/4 rounded bg-muted" />
            <div className="h-3 w-1/2 rounded bg-muted" />
          </div>
        </div>
      ))}
    </div>
  );
}

type View = "timeline" | "table";

const views: { value: View; label: string; Icon: LucideIcon }[] = [
  { value: "timeline", label: "Timeline", Icon: Clock },
  { value: "table", label: "Table", Icon: Table },
];

/** A machine's last commits as a timeline or a table, narrowed by kind (server) and component (here). */
export function CommitHistoryPanel({ machineId }: { machineId: string }) {
  // The machine page stays mounted from one machine to the next: another machine starts afresh.
  return <MachineHistory key={machineId} machineId={machineId} />;
}

function MachineHistory({ machineId }: { machineId: string }) {
  const [view, setView] = useState<View>("timeline");
  const [kind, setKind] = useState<CommitKind | "">("");
  const [componentId, setComponentId] = useState<string | undefined>(undefined);

  const query = rpcApi.commit.listByMachine.useQuery(historyQueryInput(machineId, kind), { enabled: machineId !== "" });
  const items = query.data?.items as Commit[] | undefined;

  const [loadedOnce, setLoadedOnce] = useState(false);
  if (items && !loadedOnce) setLoadedOnce(true);
  const placeholder = loadedOnce ? items === undefined : query.isLoading;

  const laneMap = useMemo(() => buildLaneMap(items ?? []), [items]);
  const chips = useMemo(() => componentNames(items ?? []), [items]);
  const shown = useMemo(
    () => (componentId === undefined ? (items ?? []) : (items ?? []).filter((c) => c.component?.id === componentId)),
    [items, componentId],
  );

  if (!placeholder && (items === undefined || (items.length === 0 && kind === ""))) {
    return <CommitMark text="No commits yet for this machine." />;
  }

  const viewButton = (value: View) =>
    view === value ? "bg-primary text-primary-foreground" : "text-muted-foreground hover:bg-muted/50";

  return (
    <div className="flex flex-col gap-4">
      <div className="flex flex-wrap gap-1 self-start rounded-lg bg-muted p-1" role="group" aria-label="Kind filter">
        {commitKindFilterOptions.map((option) => (
          <button
            key={option.value}
            type="button"
            aria-pressed={kind === option.value}
            className={`rounded-md px-3 py-1 text-xs font-medium transition-colors ${
              kind === option.value
                ? "bg-background text-foreground shadow-sm"
                : "text-muted-foreground hover:text-foreground"
            }`}
            onClick={() => setKind(option.value)}
          >
            {option.label}
          </button>
        ))}
      </div>

      <div className="flex items-center gap-3">
        <div className="flex shrink-0 overflow-hidden rounded-md border border-border" role="group" aria-label="View">
          {views.map(({ value, label, Icon }) => (
            <button
              key={value}
              type="button"
              title={`${label} view`}
              aria-pressed={view === value}
              className={`inline-flex items-center gap-1.5 px-3 py-1 text-xs transition-colors ${viewButton(value)}`}
              onClick={() => setView(value)}
            >
              <Icon className="h-3.5 w-3.5" aria-hidden="true" />
              {label}
            </button>
          ))}
        </div>
        <span className="h-5 w-px shrink-0 bg-border" aria-hidden="true" />
        <div className="flex flex-wrap items-center gap-1.5" role="group" aria-label="Component filter">
          <button
            type="button"
            aria-pressed={componentId === undefined}
            className={`rounded-full px-3 py-0.5 text-xs transition-colors ${
              componentId === undefined ? "bg-primary text-primary-foreground" : "bg-muted text-muted-foreground"
            }`}
            onClick={() => setComponentId(undefined)}
          >
            All
          </button>
          {chips.map((chip) => {
            const colour = laneColor(laneMap.get(chip.id) ?? 0);
            const chosen = componentId === chip.id;
            return (
              <button
                key={chip.id}
                type="button"
                aria-pressed={chosen}
                className={`rounded-full border px-3 py-0.5 text-xs transition-colors ${
                  chosen ? "" : "text-muted-foreground hover:text-foreground"
                }`}
                style={{ borderColor: colour, ...(chosen ? { backgroundColor: colour, color: textOnLane(colour) } : {}) }}
                onClick={() => setComponentId(chosen ? undefined : chip.id)}
              >
                {chip.name}
              </button>
            );
          })}
        </div>
      </div>

      {placeholder ? (
        <PlaceholderRows />
      ) : shown.length === 0 ? (
        <CommitMark text="No commits match the selected filter." />
      ) : view === "table" ? (
        <CommitTableView commits={shown} laneMap={laneMap} />
      ) : (
        <CommitTimelineView commits={shown} laneMap={laneMap} />
      )}
    </div>
  );
}
