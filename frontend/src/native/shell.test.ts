import { beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("./invoke", () => ({ invoke: vi.fn() }));

import { invoke } from "./invoke";
import { openPath } from "./openPath";

const invokeMock = vi.mocked(invoke);

describe("shell binding", () => {
  beforeEach(() => invokeMock.mockReset());

  it("opens through the lazily loaded binding with the target as `path` only", async () => {
    invokeMock.mockResolvedValue(null);
    await openPath("/home/u/.local/share/com.quillbrace.desktop/working/Main-1");
    expect(invokeMock).toHaveBeenCalledExactlyOnceWith("plugin:shell|open", {
      path: "/home/u/.local/share/com.quillbrace.desktop/working/Main-1",
    });
  });

  it("rejects with the refusal text", async () => {
    const refusal = "Scoped command argument at position 0 was found, but failed regex validation x";
    invokeMock.mockRejectedValueOnce(refusal);
    await expect(openPath("file:///etc")).rejects.toBe(refusal);
  });
});
