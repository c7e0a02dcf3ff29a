import { beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("./invoke", () => ({ invoke: vi.fn() }));

import { invoke } from "./invoke";
import { Store } from "./store";

const invokeMock = vi.mocked(invoke);

describe("Store", () => {
  beforeEach(() => invokeMock.mockReset());

  it("loads by file name alone and uses the resource id for every later call", async () => {
    invokeMock.mockResolvedValueOnce(7);
    const store = await Store.load("drafts.json");
    expect(invokeMock).toHaveBeenLastCalledWith("plugin:store|load", { path: "drafts.json" });
    expect(store.rid).toBe(7);

    invokeMock.mockResolvedValue(null);
    await store.set("c1", { message: "m", crId: "", reviewerId: "" });
    await store.save();
    expect(invokeMock.mock.calls.slice(1)).toEqual([
      ["plugin:store|set", { rid: 7, key: "c1", value: { message: "m", crId: "", reviewerId: "" } }],
      ["plugin:store|save", { rid: 7 }],
    ]);
  });

  it("answers the stored value, or undefined when the key is absent", async () => {
    invokeMock.mockResolvedValueOnce(1);
    const store = await Store.load("auth.json");

    invokeMock.mockResolvedValueOnce([{ id: "u" }, true]);
    await expect(store.get("user")).resolves.toEqual({ id: "u" });
    invokeMock.mockResolvedValueOnce([null, true]);
    await expect(store.get("token")).resolves.toBeNull();
    invokeMock.mockResolvedValueOnce([null, false]);
    await expect(store.get("token")).resolves.toBeUndefined();
    expect(invokeMock).toHaveBeenLastCalledWith("plugin:store|get", { rid: 1, key: "token" });
  });

  it("deletes by key and passes native failures through as text", async () => {
    invokeMock.mockResolvedValueOnce(2);
    const store = await Store.load("auth.json");
    invokeMock.mockResolvedValueOnce(true);
    await expect(store.delete("token")).resolves.toBe(true);
    expect(invokeMock).toHaveBeenLastCalledWith("plugin:store|delete", { rid: 2, key: "token" });

    invokeMock.mockRejectedValueOnce("Permission denied (os error 13)");
    await expect(store.save()).rejects.toBe("Permission denied (os error 13)");
  });
});
