// The catalog records as the pages read them: the fields each page relies on, taken from the
// server's own records so that a renamed field fails the build. The client never sorts: every
// list keeps the server's order, and identifiers are compared by exact equality.
import type {
  Cell as ServerCell,
  Device as ServerDevice,
  Line as ServerLine,
  MachineListItem as ServerMachineListItem,
  MachineNode as ServerMachine,
  Plant as ServerPlant,
} from "@quillbrace/server/router";

/** A machine's status, shown exactly as it comes; the component showing it picks the colour. */
export type MachineStatus = string;

export type Device = Pick<ServerDevice, "id" | "kind"> & Partial<Pick<ServerDevice, "vendor" | "model" | "ipAddress">>;

/** A machine in the catalog tree. An absent `devices` counts as none. */
export interface Machine extends Pick<ServerMachine, "id" | "name" | "code"> {
  status: MachineStatus;
  devices?: Device[] | null;
}

export interface Cell extends Pick<ServerCell, "name"> {
  machines: Machine[];
}

export interface Line extends Pick<ServerLine, "id" | "code" | "name"> {
  cells: Cell[];
}

export interface Plant extends Pick<ServerPlant, "id" | "code" | "name" | "country"> {
  lines: Line[];
}

/** An item of the flat machine list; `hasDrift` false or absent means no drift. */
export interface MachineListItem extends Pick<ServerMachineListItem, "id"> {
  hasDrift?: boolean | null;
}

/** A line's machines over its cells, in order; cells are no level of their own. */
export function lineMachines(line: Line): Machine[] {
  return (line.cells ?? []).flatMap((cell) => cell.machines ?? []);
}

/** A plant's machines over its lines and their cells, in order. */
export function plantMachines(plant: Plant): Machine[] {
  return (plant.lines ?? []).flatMap(lineMachines);
}

/** Every machine of the tree in the order plant, line, cell, machine; empty without an answer. */
export function allMachinesOf(plants: readonly Plant[] | undefined): Machine[] {
  return (plants ?? []).flatMap(plantMachines);
}

/** The ids of the machines with unacknowledged drift; empty while the list has no answer. */
export function hasDriftSetOf(machines: readonly MachineListItem[] | undefined): ReadonlySet<string> {
  return new Set((machines ?? []).filter((machine) => machine.hasDrift === true).map((machine) => machine.id));
}
