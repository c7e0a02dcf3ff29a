import { beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("./invoke", () => ({ invoke: vi.fn() }));

import { open } from "./dialog";
import { invoke } from "./invoke";

const invokeMock = vi.mocked(invoke);

describe("dialog binding", () => {
  beforeEach(() => invokeMock.mockReset());

  it("asks for a folder with the title and answers the path or null", async () => {
    invokeMock.mockResolvedValueOnce("/projects/line4");
    await expect(open({ directory: true, title: "Select Project Folder" })).resolves.toBe("/projects/line4");
    expect(invokeMock).toHaveBeenLastCalledWith("plugin:dialog|open", {
      options: { directory: true, title: "Select Project Folder" },
    });

    invokeMock.mockResolvedValueOnce(null);
    await expect(open({ directory: true })).resolves.toBeNull();
  });
});
