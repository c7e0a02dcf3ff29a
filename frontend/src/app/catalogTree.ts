// The parts of the catalog tree that the sidebar reads. The client keeps the server's order.

export interface TreeMachine {
  id: string;
  name: string;
  status: string;
}

export interface TreeCell {
  machines: TreeMachine[];
}

export interface TreeLine {
  id: string;
  code: string;
  cells: TreeCell[];
}

export interface TreePlant {
  id: string;
  code: string;
  lines: TreeLine[];
}

/** A line's machines over its cells, in order; cells are no level of their own. */
export function lineMachines(line: TreeLine): TreeMachine[] {
  return (line.cells ?? []).flatMap((cell) => cell.machines ?? []);
}

/** A plant's machines over its lines and their cells, in order. */
export function plantMachines(plant: TreePlant): TreeMachine[] {
  return (plant.lines ?? []).flatMap(lineMachines);
}

/** The ids of the machines with unacknowledged drift; empty while the list has no answer. */
export function driftSetOf(machines: readonly { id: string; hasDrift?: boolean | null }[] | undefined): Set<string> {
  return new Set((machines ?? []).filter((machine) => machine.hasDrift === true).map((machine) => machine.id));
}
