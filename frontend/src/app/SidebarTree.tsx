import { createContext, useContext, useState, type ReactNode } from "react";
import { Link } from "react-router";
import { ChevronDown, ChevronRight, Factory, TriangleAlert } from "lucide-react";
import { MachineStatusDot } from "./MachineStatusDot";
import { lineMachines, plantMachines, type Line, type Machine, type Plant } from "../shared/catalog";

// Larger groups start closed so that a big plant does not push the rest out of view.
const PLANT_OPEN_LIMIT = 10;
const LINE_OPEN_LIMIT = 8;

const quietRow = "text-muted-foreground transition-colors hover:bg-accent hover:text-accent-foreground";

interface NodeProps {
  activeMachineId: string | undefined;
  hasDriftSet: ReadonlySet<string>;
}

/**
 * Each node's open state by its record, held by the sidebar: a line closed away with its plant,
 * or a node out of view, keeps its state for as long as the sidebar stays mounted.
 */
export const TreeNodeStates = createContext<Map<string, boolean>>(new Map());

/** Decided once, when the node is first shown; afterwards only its own button changes it. */
function useNodeOpen(key: string, machines: Machine[], activeMachineId: string | undefined, limit: number) {
  const states = useContext(TreeNodeStates);
  const [open, setOpen] = useState(() => {
    const known = states.get(key);
    if (known !== undefined) return known;
    const startsOpen =
      machines.length <= limit || (activeMachineId !== undefined && machines.some((m) => m.id === activeMachineId));
    states.set(key, startsOpen);
    return startsOpen;
  });
  const toggle = () => {
    states.set(key, !open);
    setOpen(!open);
  };
  return [open, toggle] as const;
}

function Chevron({ open, className }: { open: boolean; className: string }) {
  const Icon = open ? ChevronDown : ChevronRight;
  return <Icon className={`${className} shrink-0`} aria-hidden="true" />;
}

/** How one level of the tree draws its nodes. */
interface Level {
  openLimit: number;
  /** Padding and text size of the node's button. */
  rowClassName: string;
  chevronClassName: string;
  childrenClassName: string;
}

const plantLevel: Level = {
  openLimit: PLANT_OPEN_LIMIT,
  rowClassName: "px-3 py-1.5 text-sm",
  chevronClassName: "h-3 w-3",
  childrenClassName: "ml-3 border-l border-border pl-2",
};

const lineLevel: Level = {
  openLimit: LINE_OPEN_LIMIT,
  rowClassName: "px-2 py-1 text-xs",
  chevronClassName: "h-2.5 w-2.5",
  childrenClassName: "ml-3 flex flex-col gap-0.5 border-l border-border/60 pl-2",
};

interface TreeNodeProps extends NodeProps {
  level: Level;
  /** The node's key among the sidebar's open states. */
  stateKey: string;
  machines: Machine[];
  label: string;
  /** Between the chevron and the label. */
  mark: ReactNode;
  /** At the row's end, by whether one of the node's machines drifts. */
  end: (drifting: boolean) => ReactNode;
  /** Shown while the node is open. */
  children: ReactNode;
}

function TreeNode({ level, stateKey, machines, activeMachineId, hasDriftSet, label, mark, end, children }: TreeNodeProps) {
  const [open, toggle] = useNodeOpen(stateKey, machines, activeMachineId, level.openLimit);
  const drifting = machines.some((m) => hasDriftSet.has(m.id));

  return (
    <div>
      <button
        type="button"
        aria-expanded={open}
        className={`flex w-full items-center gap-1.5 rounded-md ${level.rowClassName} ${quietRow}`}
        onClick={toggle}
      >
        <Chevron open={open} className={level.chevronClassName} />
        {mark}
        <span className="min-w-0 truncate font-medium">{label}</span>
        {end(drifting)}
      </button>
      {open && <div className={level.childrenClassName}>{children}</div>}
    </div>
  );
}

export function SidebarPlantNode({ plant, ...node }: NodeProps & { plant: Plant }) {
  const machines = plantMachines(plant);
  return (
    <TreeNode
      {...node}
      level={plantLevel}
      stateKey={`plant:${plant.id}`}
      machines={machines}
      label={plant.code}
      mark={<Factory className="h-3.5 w-3.5 shrink-0" aria-hidden="true" />}
      end={(drifting) =>
        drifting ? (
          <TriangleAlert className="ml-auto h-3 w-3 shrink-0 text-red-500" aria-hidden="true" />
        ) : (
          <span className="ml-auto text-[10px] text-muted-foreground dark:text-muted-foreground/60">{machines.length}</span>
        )
      }
    >
      {plant.lines
        .filter((line) => lineMachines(line).length > 0)
        .map((line) => (
          <SidebarLineNode key={line.id} line={line} {...node} />
        ))}
    </TreeNode>
  );
}

export function SidebarLineNode({ line, ...node }: NodeProps & { line: Line }) {
  const { activeMachineId, hasDriftSet } = node;
  const machines = lineMachines(line);
  return (
    <TreeNode
      {...node}
      level={lineLevel}
      stateKey={`line:${line.id}`}
      machines={machines}
      label={line.code}
      mark={<span className="h-2.5 w-0.5 shrink-0 rounded-full bg-current opacity-30" aria-hidden="true" />}
      end={(drifting) => drifting && <TriangleAlert className="ml-auto h-2.5 w-2.5 shrink-0 text-red-500" aria-hidden="true" />}
    >
      {machines.map((machine) => {
        const active = machine.id === activeMachineId;
        return (
          <Link
            key={machine.id}
            to={`/machines/${machine.id}`}
            aria-current={active ? "page" : undefined}
            className={`flex items-center gap-1.5 rounded-md px-2 py-1 text-xs ${
              active ? "bg-primary/10 font-medium text-primary" : quietRow
            }`}
          >
            <MachineStatusDot status={machine.status} />
            <span className="min-w-0 flex-1 truncate">{machine.name}</span>
            {hasDriftSet.has(machine.id) && (
              <span className="rounded-sm bg-red-500/10 px-1 py-0.5 text-[8px] font-bold uppercase tracking-wide text-red-500">
                drift
              </span>
            )}
          </Link>
        );
      })}
    </TreeNode>
  );
}
