import type { Db } from "./db.js";
import { addCell, addComponent, addDevice, addLine, addMachine, addPlant } from "./store/catalog.js";
import { addChangeRequest } from "./store/change-requests.js";
import { addAcknowledgement, addSignature } from "./store/commits.js";
import { setLock } from "./store/components.js";
import { addCommit, putFiles } from "./store/objects.js";
import { upsertUser } from "./store/users.js";
import type { CommitKind } from "./types.js";

// The demo dataset: three plants, twelve machines, and histories that show
// every commit kind, open and acknowledged drift, and review sign-offs.

const DAY = 24 * 60 * 60 * 1000;

interface PlcVariant {
  machine: string;
  startDelay: string;
  tempLimit: string;
  countType: "INT" | "DINT";
  guardInterlock: boolean;
  forcedAlarmOff: boolean;
  cycleTime: boolean;
  header: string;
}

function plcProgram(v: PlcVariant): string {
  const lines = [
    "PROGRAM Main",
    `(* ${v.machine}: main sequence. ${v.header} *)`,
    "VAR",
    "    StartButton AT %IX0.0 : BOOL;",
    "    EStop_OK AT %IX0.1 : BOOL;",
    "    GuardClosed AT %IX0.2 : BOOL;",
    "    MotorRun AT %QX0.0 : BOOL;",
    "    AlarmLamp AT %QX0.1 : BOOL;",
    "    Temperature : REAL;",
    `    PartCount : ${v.countType} := 0;`,
    "    StartDelay : TON;",
    ...(v.cycleTime ? ["    CycleTime : TIME := T#12S;"] : []),
    "END_VAR",
    "",
    "// Start only after the delay has run with the e-stop circuit healthy",
    `StartDelay(IN := StartButton AND EStop_OK, PT := ${v.startDelay});`,
    "",
    v.guardInterlock ? "IF StartDelay.Q AND EStop_OK AND GuardClosed THEN" : "IF StartDelay.Q AND EStop_OK THEN",
    "    MotorRun := TRUE;",
    "ELSE",
    "    MotorRun := FALSE;",
    "END_IF;",
    "",
    `IF Temperature > ${v.tempLimit} THEN`,
    "    AlarmLamp := TRUE;",
    "    MotorRun := FALSE;",
    "END_IF;",
    "",
    "IF MotorRun AND NOT StartDelay.Q THEN",
    "    PartCount := PartCount + 1;",
    "END_IF;",
    ...(v.forcedAlarmOff ? ["", "AlarmLamp := FALSE;"] : []),
    "END_PROGRAM",
    "",
  ];
  return lines.join("\n");
}

const INTERLOCK_LIB = `FUNCTION_BLOCK FB_SafetyGate
VAR_INPUT
    GuardClosed : BOOL;
    EStop_OK : BOOL;
    Reset : BOOL;
END_VAR
VAR_OUTPUT
    Enable : BOOL;
END_VAR
VAR
    Latched : BOOL;
END_VAR

IF NOT EStop_OK OR NOT GuardClosed THEN
    Latched := TRUE;
ELSIF Reset THEN
    Latched := FALSE;
END_IF;
Enable := EStop_OK AND GuardClosed AND NOT Latched;
END_FUNCTION_BLOCK
`;

const ioMap = (station: string) =>
  JSON.stringify({ station, inputs: { "%IX0.0": "StartButton", "%IX0.1": "EStop_OK", "%IX0.2": "GuardClosed" }, outputs: { "%QX0.0": "MotorRun", "%QX0.1": "AlarmLamp" } });

const SCREENS = {
  version: 3,
  screens: [
    { id: "overview", title: "Overview", widgets: [{ type: "lamp", tag: "MotorRun" }, { type: "counter", tag: "PartCount" }] },
    { id: "alarms", title: "Alarms", widgets: [{ type: "alarmList", filter: "active" }] },
  ],
  theme: { accent: "#3b82f6", dark: false },
};

const CYCLE_TIME_SCREEN = {
  id: "cycleTime",
  title: "Cycle Time",
  widgets: [{ type: "trend", tag: "CycleTime", limit: "T#12S" }, { type: "alarmList", filter: "201" }],
};

const ALARMS_V1 = "id;text;class\n100;Emergency stop pressed;A\n101;Guard door open;A\n200;Temperature high;B\n";
const ALARMS_V2 = ALARMS_V1 + "201;Cycle time exceeded;C\n";

const ROBOT_PATH = (speed: number) => `DEF weld_seam()
  ; weld seam along the left rocker panel
  $VEL.CP = ${speed / 1000}
  PTP HOME
  LIN P1 C_DIS
  LIN P2 C_DIS
  LIN P3
  PTP HOME
END
`;

interface MachineSpec {
  name: string;
  code: string;
  status: string;
  plc: { vendor: string | null; model: string | null; ip: string | null };
  hmi?: { vendor: string | null; model: string | null; ip: string | null };
  robot?: { vendor: string | null; model: string | null; ip: string | null };
  /** How the main program's history ends. */
  story: "full" | "drift" | "acknowledged" | "plain" | "short";
  lockedByReviewer?: boolean;
  onlyClosedCrs?: boolean;
}

const PLANTS: { code: string; name: string; country: string; lines: { code: string; name: string; cells: { name: string; machines: MachineSpec[] }[] }[] }[] = [
  {
    code: "DE-MUC",
    name: "Munich Body Plant",
    country: "Germany",
    lines: [
      {
        code: "BIW-1",
        name: "Body in White 1",
        cells: [
          {
            name: "Framing Cell",
            machines: [
              {
                name: "Framing Station FS-10", code: "FS-10", status: "production", story: "full",
                plc: { vendor: "Aldermark", model: "Quill 44F", ip: "10.10.1.10" },
                hmi: { vendor: "Aldermark", model: "Pane 12T", ip: "10.10.1.11" },
                robot: { vendor: "Torvane Robotics", model: "TV-Reach 21", ip: "10.10.1.12" },
              },
              {
                name: "Spot Welder SW-12", code: "SW-12", status: "production", story: "drift",
                plc: { vendor: "Aldermark", model: "Quill 42F", ip: "10.10.1.20" },
                robot: { vendor: "Kestrik", model: "Heron 9", ip: null },
              },
            ],
          },
          {
            name: "Sealing Cell",
            machines: [
              {
                name: "Sealer Robot SR-14", code: "SR-14", status: "maintenance", story: "plain",
                plc: { vendor: "Brennholt", model: "BH Kappa 4", ip: "10.10.2.14" },
                robot: { vendor: "Ostrand", model: "Otter 6", ip: "10.10.2.15" },
              },
            ],
          },
        ],
      },
      {
        code: "PNT-2",
        name: "Paint Shop",
        cells: [
          { name: "Pretreatment", machines: [{ name: "Dip Tank Controller DT-20", code: "DT-20", status: "online", story: "plain", plc: { vendor: "Brennholt", model: "BH Kappa 7", ip: "10.10.3.20" }, hmi: { vendor: "Brennholt", model: "BH Slate 9", ip: null } }] },
          { name: "Curing Oven", machines: [{ name: "Curing Oven CO-22", code: "CO-22", status: "offline", story: "short", plc: { vendor: "Sarnec", model: "Sarn One", ip: null } }] },
        ],
      },
    ],
  },
  {
    code: "US-DET",
    name: "Detroit Assembly",
    country: "United States",
    lines: [
      {
        code: "FA-1",
        name: "Final Assembly",
        cells: [
          { name: "Marriage Cell", machines: [{ name: "Marriage Station MS-30", code: "MS-30", status: "production", story: "acknowledged", plc: { vendor: "Harrowgate Automation", model: "Gatehouse 8", ip: "172.16.4.30" }, hmi: { vendor: "Harrowgate Automation", model: "Gateview 10", ip: "172.16.4.31" } }] },
          { name: "Screw Cell", machines: [{ name: "Nutrunner Station NR-32", code: "NR-32", status: "online", story: "plain", plc: { vendor: "Harrowgate Automation", model: "Gatehouse Mini 3", ip: "172.16.4.32" } }] },
        ],
      },
      {
        code: "PT-2",
        name: "Powertrain",
        cells: [
          { name: "Machining", machines: [{ name: "CNC Loader CL-40", code: "CL-40", status: "commissioning", story: "short", plc: { vendor: null, model: null, ip: null }, robot: { vendor: "Kestrik", model: "Heron 3", ip: "172.16.5.41" } }] },
          { name: "Test", machines: [{ name: "Engine Test Bench TB-42", code: "TB-42", status: "production", story: "plain", lockedByReviewer: true, plc: { vendor: "Veltro Electric", model: "Veltro V9 Core", ip: "172.16.5.42" }, hmi: { vendor: "Veltro Electric", model: null, ip: "172.16.5.43" } }] },
        ],
      },
    ],
  },
  {
    code: "CN-SHA",
    name: "Shanghai Components",
    country: "China",
    lines: [
      {
        code: "PR-1",
        name: "Press Line",
        cells: [
          {
            name: "Press",
            machines: [
              { name: "Transfer Press TP-50", code: "TP-50", status: "production", story: "drift", plc: { vendor: "Aldermark", model: "Quill 48F", ip: "192.168.50.10" }, hmi: { vendor: "Aldermark", model: "Pane 15T", ip: "192.168.50.11" } },
              { name: "Coil Feeder CF-52", code: "CF-52", status: "maintenance", story: "plain", plc: { vendor: "Sarnec", model: "Sarn Two", ip: "192.168.50.20" } },
            ],
          },
          { name: "Handling", machines: [{ name: "Palletizer PZ-54", code: "PZ-54", status: "online", story: "short", onlyClosedCrs: true, plc: { vendor: "Aldermark", model: "Quill 12", ip: "192.168.50.30" }, robot: { vendor: "Torvane Robotics", model: "TV-Reach 18", ip: "192.168.50.31" } }] },
        ],
      },
    ],
  },
];

const BASE: PlcVariant = {
  machine: "",
  startDelay: "T#2S",
  tempLimit: "80.0",
  countType: "INT",
  guardInterlock: true,
  forcedAlarmOff: false,
  cycleTime: false,
  header: "Commissioned 2023.",
};

export function seedDemoData(db: Db): void {
  const now = Date.now();
  const staff = {
    becker: upsertUser(db, "jonas.becker@quillbrace.example", "Jonas Becker", ["engineer"], null),
    lin: upsertUser(db, "mei.lin@quillbrace.example", "Mei Lin", ["engineer", "reviewer"], null),
    ortega: upsertUser(db, "carlos.ortega@quillbrace.example", "Carlos Ortega", ["quality"], null),
  };
  // The sign-in accounts made at start-up, in their order: operator, reviewer, admin.
  const logins = db
    .prepare<[], { id: string }>("SELECT id FROM users WHERE password_hash IS NOT NULL ORDER BY rowid")
    .all()
    .map((r) => r.id);
  const operator = logins[0] ?? staff.becker;
  const reviewer = logins[1] ?? staff.lin;
  const admin = logins[2] ?? staff.ortega;

  let crSerial = 100;
  for (const plant of PLANTS) {
    const plantId = addPlant(db, plant.code, plant.name, plant.country);
    for (const line of plant.lines) {
      const lineId = addLine(db, plantId, line.code, line.name);
      for (const cell of line.cells) {
        const cellId = addCell(db, lineId, cell.name);
        for (const m of cell.machines) {
          const machineId = addMachine(db, cellId, m.name, m.code, m.status);
          const ago = (days: number) => now - days * DAY;

          const crClosed = addChangeRequest(db, machineId, { externalId: `CR-2025-${crSerial++}`, title: "Adjust start delay after conveyor retrofit", status: "closed", createdAt: ago(70) });
          const crOpen = m.onlyClosedCrs ? null : addChangeRequest(db, machineId, { externalId: `CR-2025-${crSerial++}`, title: "Add light-curtain muting for pallet entry", status: "open", createdAt: ago(10) });
          const crInternal = m.onlyClosedCrs
            ? addChangeRequest(db, machineId, { externalId: null, title: "Replace worn proximity sensor", status: "rejected", createdAt: ago(20) })
            : addChangeRequest(db, machineId, { externalId: null, title: "Replace worn proximity sensor on station 3", status: "in_review", createdAt: ago(5) });

          const plcId = addDevice(db, machineId, { kind: "plc", name: "PLC", vendor: m.plc.vendor, model: m.plc.model, ipAddress: m.plc.ip });
          const main = addComponent(db, plcId, "Main Program", "plc_program");
          const safety = addComponent(db, plcId, "Safety Library", "plc_library");

          const variant = (patch: Partial<PlcVariant>) => ({ ...BASE, machine: m.name, ...patch });
          const plcTree = (v: PlcVariant) =>
            putFiles(db, [
              { path: "program.st", content: plcProgram(v) },
              { path: "lib/interlocks.st", content: INTERLOCK_LIB },
              { path: "config/io_map.json", content: ioMap(m.code) },
            ]);
          const commit = (componentId: string, kind: CommitKind, message: string, treeSha: string, days: number, extra: { author?: string | null; reviewer?: string; crIds?: string[]; tags?: string[] } = {}) =>
            addCommit(db, {
              componentId,
              kind,
              message,
              treeSha,
              authorId: extra.author === undefined ? admin : extra.author,
              reviewerId: extra.reviewer ?? null,
              committedAt: ago(days),
              crIds: extra.crIds ?? [],
              tags: extra.tags ?? [],
            });

          const v1 = variant({});
          const v2 = variant({ startDelay: "T#3S", cycleTime: true });
          const v4 = variant({ startDelay: "T#3S", cycleTime: true, countType: "DINT", header: "Migrated to the 2025 project format." });
          const drifted = variant({ ...v4, startDelay: "T#500MS", tempLimit: "95.0", guardInterlock: false, forcedAlarmOff: true });

          const baseline = commit(main, "baseline", "Initial baseline from commissioning", plcTree(v1), 90);
          addSignature(db, baseline.commitId, "commissioning", admin, ago(90));
          if (m.story !== "short") {
            const manual = commit(main, "manual", "Longer start delay after conveyor retrofit", plcTree(v2), 60, { author: operator, reviewer, crIds: [crClosed] });
            addSignature(db, manual.commitId, "author", operator, ago(60) + 3600_000);
            addSignature(db, manual.commitId, "reviewer", reviewer, ago(59));
            commit(main, "auto_backup", "Nightly backup", plcTree(v2), 45, { author: null });
          } else {
            commit(main, "auto_backup", "Nightly backup", plcTree(v1), 40, { author: null });
          }
          if (m.story === "full" || m.story === "drift" || m.story === "acknowledged") {
            commit(main, "migration", "Migrate project to the 2025 format", plcTree(v4), 30, { author: staff.becker, reviewer: staff.lin, crIds: crOpen ? [crOpen] : [] });
            const drift = commit(main, "auto_backup_drift", "Backup found changes made without a change request", plcTree(drifted), m.story === "full" ? 8 : 2, { author: null });
            if (m.story === "acknowledged" || m.story === "full") {
              addAcknowledgement(db, drift.commitId, reviewer, "Temporary bypass during sensor replacement, approved by shift lead", ago(1));
            }
            if (m.story === "full") {
              const restore = commit(main, "restore", "Restore v4", plcTree(v4), 7, { author: reviewer, crIds: [crInternal] });
              addSignature(db, restore.commitId, "reviewer", reviewer, ago(7));
              addSignature(db, restore.commitId, "quality", staff.ortega, ago(6));
            }
          }
          const safetyTree = putFiles(db, [{ path: "interlocks.st", content: INTERLOCK_LIB }]);
          commit(safety, "baseline", "Safety library baseline", safetyTree, 88, { author: staff.becker });

          if (m.lockedByReviewer) setLock(db, main, reviewer, ago(0.2));
          if (m.story === "full") setLock(db, safety, staff.becker, ago(1));

          if (m.hmi) {
            const hmiId = addDevice(db, machineId, { kind: "hmi", name: "HMI", vendor: m.hmi.vendor, model: m.hmi.model, ipAddress: m.hmi.ip });
            const screens = addComponent(db, hmiId, "HMI Screens", "hmi_project");
            // Same configuration, first compact, then reformatted (differs only in layout); a screen added.
            commit(screens, "baseline", "HMI baseline", putFiles(db, [
              { path: "screens/main.json", content: JSON.stringify(SCREENS) },
              { path: "alarms.csv", content: ALARMS_V1 },
            ]), 85);
            commit(screens, "manual", "Reformat screen configuration, add cycle-time alarm", putFiles(db, [
              { path: "screens/main.json", content: JSON.stringify(SCREENS, null, 2) + "\n" },
              { path: "screens/cycle_time.json", content: JSON.stringify(CYCLE_TIME_SCREEN, null, 2) + "\n" },
              { path: "alarms.csv", content: ALARMS_V2 },
            ]), 20, { author: operator, reviewer: staff.lin, crIds: [crClosed] });
          }
          if (m.robot) {
            const robotId = addDevice(db, machineId, { kind: "robot", name: "Robot", vendor: m.robot.vendor, model: m.robot.model, ipAddress: m.robot.ip });
            const paths = addComponent(db, robotId, "Robot Paths", "robot_program");
            if (m.status !== "commissioning") {
              commit(paths, "baseline", "Robot path baseline", putFiles(db, [{ path: "paths/weld_seam.src", content: ROBOT_PATH(200) }]), 80);
              commit(paths, "auto_backup", "Nightly backup", putFiles(db, [{ path: "paths/weld_seam.src", content: ROBOT_PATH(250) }]), 15, { author: null });
            }
          }
        }
      }
    }
  }
}
