import { beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("./invoke", () => ({ invoke: vi.fn() }));

import { invoke } from "./invoke";
import { appDataDir, BaseDirectory, resolveDirectory } from "./path";

const invokeMock = vi.mocked(invoke);

describe("path binding", () => {
  beforeEach(() => invokeMock.mockReset());

  it("resolves base directories by their number", async () => {
    invokeMock.mockResolvedValue("/home/u/.local/share/com.quillbrace.desktop");
    await expect(appDataDir()).resolves.toBe("/home/u/.local/share/com.quillbrace.desktop");
    await resolveDirectory(BaseDirectory.AppLocalData);
    expect(invokeMock.mock.calls).toEqual([
      ["plugin:path|resolve_directory", { directory: 14 }],
      ["plugin:path|resolve_directory", { directory: 15 }],
    ]);
  });
});
