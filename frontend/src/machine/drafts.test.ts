import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, type FakeShell } from "../testing/fakeShell";

let disk: FakeShell;
let drafts: typeof import("./drafts");

beforeEach(async () => {
  disk = installFakeShell();
  vi.resetModules(); // the store handle lives for the module's life, as for the run
  drafts = await import("./drafts");
});
afterEach(() => disk.uninstall());

const storeCalls = () => disk.calls.filter((c) => c.command.startsWith("plugin:store|"));

describe("drafts", () => {
  it("opens drafts.json once, stores all three fields untrimmed and saves after each change", async () => {
    await drafts.saveDraft("c1", { message: " fix ", crId: "cr", reviewerId: "" });
    await drafts.saveDraft("c2", { message: " ", crId: "", reviewerId: "" });
    expect(disk.savedDrafts).toEqual({ c1: { message: " fix ", crId: "cr", reviewerId: "" }, c2: { message: " ", crId: "", reviewerId: "" } });
    expect(await drafts.loadDraft("c1")).toEqual({ message: " fix ", crId: "cr", reviewerId: "" });
    expect(storeCalls().map((c) => c.command)).toEqual([
      "plugin:store|load",
      "plugin:store|set",
      "plugin:store|save",
      "plugin:store|set",
      "plugin:store|save",
      "plugin:store|get",
    ]);
    expect(storeCalls()[0].args).toEqual({ path: "drafts.json" });
  });

  it("removes the key when all fields are empty, and on delete, saving both times", async () => {
    disk.drafts = { c1: { message: "m", crId: "", reviewerId: "" }, c2: { message: "n", crId: "", reviewerId: "" } };
    await drafts.saveDraft("c1", { message: "", crId: "", reviewerId: "" });
    expect(disk.savedDrafts).toEqual({ c2: { message: "n", crId: "", reviewerId: "" } });
    await drafts.deleteDraft("c2");
    expect(disk.savedDrafts).toEqual({});
    expect(storeCalls().map((c) => c.command).slice(1)).toEqual([
      "plugin:store|delete",
      "plugin:store|save",
      "plugin:store|delete",
      "plugin:store|save",
    ]);
  });

  it("loads none for a component without a draft, and empty texts for missing or odd members", async () => {
    disk.drafts = { odd: { message: 5, crId: "cr" }, junk: "text" };
    expect(await drafts.loadDraft("never")).toBeUndefined();
    expect(await drafts.loadDraft("odd")).toEqual({ message: "", crId: "cr", reviewerId: "" });
    expect(await drafts.loadDraft("junk")).toEqual({ message: "", crId: "", reviewerId: "" });
  });

  it("keeps a failed opening for the rest of the run", async () => {
    disk.failures.drafts = "store unavailable";
    await expect(drafts.loadDraft("c1")).rejects.toBe("store unavailable");
    disk.failures.drafts = undefined;
    await expect(drafts.saveDraft("c1", { message: "m", crId: "", reviewerId: "" })).rejects.toBe("store unavailable");
    expect(storeCalls().map((c) => c.command)).toEqual(["plugin:store|load"]);
  });
});
