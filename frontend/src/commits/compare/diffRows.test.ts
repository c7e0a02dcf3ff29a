import { describe, expect, it } from "vitest";
import { diffRows, patchRows, type DiffRow } from "./diffRows";

// One row as "<type> <old>:<new> <content>", "." for a missing number.
function show(rows: DiffRow[]): string[] {
  const mark = { context: " ", add: "+", remove: "-" };
  return rows.map((r) => `${mark[r.type]} ${r.oldLine ?? "."}:${r.newLine ?? "."} ${r.content}`);
}

const numbered = (from: number, to: number) => Array.from({ length: to - from + 1 }, (_, i) => `line ${from + i}\n`).join("");

describe("diffRows", () => {
  it.each<[string, string, string, string[]]>([
    ["empty old text", "", "a\nb\nc\n", ["  .:. @@ -0,0 +1,3 @@", "+ .:1 a", "+ .:2 b", "+ .:3 c"]],
    ["empty new text", "a\nb\nc\n", "", ["  .:. @@ -1,3 +0,0 @@", "- 1:. a", "- 2:. b", "- 3:. c"]],
    [
      "lines that begin like patch headers",
      "keep\n--gone\n@@ odd\n",
      "keep\n++new\n@@ odd\n",
      ["  .:. @@ -1,3 +1,3 @@", "  1:1 keep", "- 2:. --gone", "+ .:2 ++new", "  3:3 @@ odd"],
    ],
    ["no final line feed on the new side", "a\nb\n", "a\nb", ["  .:. @@ -1,2 +1,2 @@", "  1:1 a", "- 2:. b", "+ .:2 b"]],
    ["no final line feed on the old side", "a\nb", "a\nb\n", ["  .:. @@ -1,2 +1,2 @@", "  1:1 a", "- 2:. b", "+ .:2 b"]],
    [
      "carriage returns against bare line feeds",
      "a\r\nb\r\n",
      "a\nb\n",
      ["  .:. @@ -1,2 +1,2 @@", "- 1:. a\r", "- 2:. b\r", "+ .:1 a", "+ .:2 b"],
    ],
    [
      "changes 7 unchanged lines apart make two hunks, numbered by their own headers",
      numbered(1, 20),
      numbered(1, 2) + "inserted\n" + numbered(3, 10) + "changed\n" + numbered(12, 20),
      [
        "  .:. @@ -1,5 +1,6 @@",
        "  1:1 line 1",
        "  2:2 line 2",
        "+ .:3 inserted",
        "  3:4 line 3",
        "  4:5 line 4",
        "  5:6 line 5",
        "  .:. @@ -8,7 +9,7 @@",
        "  8:9 line 8",
        "  9:10 line 9",
        "  10:11 line 10",
        "- 11:. line 11",
        "+ .:12 changed",
        "  12:13 line 12",
        "  13:14 line 13",
        "  14:15 line 14",
      ],
    ],
    [
      "changes 6 unchanged lines apart share one hunk",
      numbered(1, 12),
      numbered(1, 2) + "x\n" + numbered(4, 9) + "y\n" + numbered(11, 12),
      [
        "  .:. @@ -1,12 +1,12 @@",
        "  1:1 line 1",
        "  2:2 line 2",
        "- 3:. line 3",
        "+ .:3 x",
        ...[4, 5, 6, 7, 8, 9].map((n) => `  ${n}:${n} line ${n}`),
        "- 10:. line 10",
        "+ .:10 y",
        "  11:11 line 11",
        "  12:12 line 12",
      ],
    ],
  ])("%s", (_name, original, modified, expected) => {
    expect(show(diffRows(original, modified))).toEqual(expected);
  });

  it("takes nothing from the file name, not even one with a line break", () => {
    const plain = diffRows("a\nb\n", "a\nc\n");
    expect(diffRows("a\nb\n", "a\nc\n", "odd\n@@ -7,1 +7,1 @@\n+x")).toEqual(plain);
    expect(diffRows("a\nb\n", "a\nc\n", "dir/file.st")).toEqual(plain);
  });
});

describe("patchRows", () => {
  it("makes no row of the header lines, the no-newline marker or the final line feed", () => {
    const patch = ["Index: f", "=".repeat(67), "--- f", "+++ f", "@@ -1,1 +1,1 @@", "-a", "\\ No newline at end of file", "+b", ""].join("\n");
    expect(show(patchRows(patch))).toEqual(["  .:. @@ -1,1 +1,1 @@", "- 1:. a", "+ .:1 b"]);
  });
});
