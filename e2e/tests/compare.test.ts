// Comparing demo commits with their parents in the real window against the stand-in server: the
// changed files and counters, a dangerous finding with its line diff, a JSON file changed only
// in layout, and an added file.
import { expect, it } from "vitest";
import { expandFile, fileList } from "../lib/comparePage";
import { measureTextsIn, unreadable } from "../lib/contrast";
import { compareUrl, demoCommit } from "../lib/demo";
import { pageOrigin } from "../lib/harness";
import { signedInDemo } from "../lib/signedIn";

const run = signedInDemo();

it("shows a drift's changed program with its dangerous findings and the line diff", async () => {
  const { session } = run.app;
  const drift = await demoCommit(run.demo.client, "Transfer Press TP-50", "Main Program", "auto_backup_drift");
  // From the commit page, as the user gets here.
  await session.navigate(`${pageOrigin}/commits/${drift.id}`);
  await session.click(`a[href="/commits/${drift.id}/compare?to=${drift.parentId}"]`, 10_000);
  await session.waitForUrl((url) => url === compareUrl(drift));
  expect(await fileList(session)).toEqual({ counters: "1 modified", files: ["program.stmodified"] });
  expect(await session.title()).toBe("Compare — quillBrace");

  const program = await expandFile(session, "program.st");
  expect(program.panel?.dangerous).toBe(true);
  expect(program.panel?.findings).toEqual(
    expect.arrayContaining([
      { text: "Output AlarmLamp forced to FALSE", dangerous: true },
      { text: "Timer StartDelay preset changed from T#3S to T#500MS", dangerous: false },
    ]),
  );
  expect(program.rows[0]).toMatchObject({ type: "context", oldLine: "", newLine: "", content: expect.stringMatching(/^@@ -\d+,\d+ \+\d+,\d+ @@$/) });
  expect(program.rows).toContainEqual({ type: "remove", oldLine: expect.any(String), newLine: "", marker: "-", content: "IF StartDelay.Q AND EStop_OK AND GuardClosed THEN" });
  expect(program.rows).toContainEqual({ type: "add", oldLine: "", newLine: expect.any(String), marker: "+", content: "IF StartDelay.Q AND EStop_OK THEN" });
  expect(program.rows).toContainEqual({ type: "add", oldLine: "", newLine: expect.any(String), marker: "+", content: "AlarmLamp := FALSE;" });
});

it("draws every text of an expanded drift readable in both themes, the dangerous findings at 4.5:1", async () => {
  const { session } = run.app;
  const drift = await demoCommit(run.demo.client, "Transfer Press TP-50", "Main Program", "auto_backup_drift");
  await session.navigate(compareUrl(drift));
  await fileList(session);
  await expandFile(session, "program.st");
  try {
    for (const theme of ["light", "dark"] as const) {
      const texts = await measureTextsIn(session, theme);
      const findings = texts.filter((t) => t.text === "Output AlarmLamp forced to FALSE");
      expect(findings.length, theme).toBe(1);
      expect(findings[0].ratio, `${theme}: ${findings[0].color} on ${findings[0].background}`).toBeGreaterThanOrEqual(4.5);
      // Line numbers of the diff and the status texts included.
      expect(unreadable(texts), theme).toEqual([]);
    }
  } finally {
    await session.execute(`document.documentElement.classList.remove("dark");`);
  }
});

it("shows a JSON file changed only in layout as identical, and an added file as all added lines", async () => {
  const { session } = run.app;
  const reformat = await demoCommit(run.demo.client, "Framing Station FS-10", "HMI Screens", "manual");
  await session.navigate(compareUrl(reformat));
  expect(await fileList(session)).toEqual({
    counters: "1 added2 modified",
    files: ["alarms.csvmodified", "screens/cycle_time.jsonadded", "screens/main.jsonmodified"],
  });

  const layout = await expandFile(session, "screens/main.json");
  expect(layout.identical).toBe(true);
  expect(layout.rows).toEqual([]);

  const added = await expandFile(session, "screens/cycle_time.json");
  expect(added.panel?.findings).toEqual([{ text: expect.stringMatching(/^File added/), dangerous: false }]);
  const [header, ...lines] = added.rows;
  expect(header).toMatchObject({ type: "context", content: `@@ -0,0 +1,${lines.length} @@` });
  expect(lines.length).toBeGreaterThan(5);
  lines.forEach((row, i) => expect(row).toMatchObject({ type: "add", oldLine: "", newLine: String(i + 1), marker: "+" }));
  expect(lines[0]!.content).toBe("{");
  expect(lines.at(-1)!.content).toBe("}");

  const csv = await expandFile(session, "alarms.csv");
  expect(csv.rows.filter((r) => r.type !== "context")).toEqual([
    { type: "add", oldLine: "", newLine: "5", marker: "+", content: "201;Cycle time exceeded;C" },
  ]);
});

it("compares two versions of a JSON file of more than a megabyte", async () => {
  const { session } = run.app;
  const { client } = run.demo;
  // A component of a machine the other cases leave alone, checked in twice.
  const others = ["Transfer Press TP-50", "Framing Station FS-10"];
  let target: { componentId: string; crId: string } | undefined;
  for (const c of await client.component.list.query()) {
    if (c.lockUser !== null || others.includes(c.device.machine.name)) continue;
    const [cr] = await client.cr.listByMachine.query({ machineId: c.device.machine.id, activeOnly: true });
    if (cr) target = { componentId: c.id, crId: cr.id };
    if (target) break;
  }
  if (!target) throw new Error("no free demo component with an open change request");
  const signals = (limit: number) =>
    JSON.stringify({ signals: Array.from({ length: 25_000 }, (_, i) => ({ id: i, tag: `Line1.Cell${i % 40}.Signal${i}`, limit: i === 12_345 ? limit : i % 10 })) });
  expect(signals(0).length).toBeGreaterThan(1 << 20);
  const ids: string[] = [];
  for (const limit of [1_234_567, 7_654_321]) {
    await client.component.checkout.mutate({ componentId: target.componentId });
    const commit = await client.component.checkin.mutate({
      ...target, message: "large file", files: [{ path: "big/signals.json", content: signals(limit) }],
    });
    ids.push(commit.commitId);
  }
  await session.navigate(compareUrl({ id: ids[1]!, parentId: ids[0]! }));
  expect(await fileList(session)).toEqual({ counters: "1 modified", files: ["big/signals.jsonmodified"] });
  const diff = await expandFile(session, "big/signals.json");
  expect(diff.rows.filter((r) => r.type !== "context")).toEqual([
    { type: "remove", oldLine: expect.any(String), newLine: "", marker: "-", content: '      "limit": 1234567' },
    { type: "add", oldLine: "", newLine: expect.any(String), marker: "+", content: '      "limit": 7654321' },
  ]);
});
