import { describe, expect, it, vi } from "vitest";
import { MAX_DEPTH, numberText, relayoutJson } from "./jsonLayout";

describe("relayoutJson", () => {
  // Inputs whose numbers double precision keeps exact: the platform's own round trip is the reference.
  it.each([
    ["compact nesting", '{"b":1,"a":[1,2,{"c":null,"d":[true,false]}]}'],
    ["white space around and inside", ' \t\r\n{ "a" :\n\t[ 1 , 2 ] , "b" : { } }\r\n'],
    ["empty containers", '{"a":{},"b":[],"c":[[],{}],"d":[[[]]]}'],
    ["index-like member names first, in numeric order", '{"b":1,"10":2,"2":3,"01":4,"-1":5,"1.5":6,"4294967294":7,"4294967295":8,"0":9}'],
    ["duplicate member names", '{"a":1,"b":2,"a":{"x":3},"7":4,"7":5}'],
    ["a member named like the prototype", '{"__proto__":{"x":1},"constructor":2}'],
    ["the escapes JSON requires", '"\\u0000\\u0007\\u001f\\b\\t\\n\\f\\r\\"\\\\\\/ \\u0041 \\u00e9 \\u2028 é 😀 \\ud83d\\ude00"'],
    ["unpaired surrogates", '["\\ud800", "\\udc00x", "a\\ud83d"]'],
    ["numbers", "[1.50, 1e3, 1E3, -0, 0.0, -0.0, 1e21, 1e20, 1e-7, 0.000001, 123456789012345, -1.25e-10, 9007199254740991, 5e-324, 1.7976931348623157e308, 0.1, 100e-2]"],
    ["a bare number and a line break", "42\n"],
    ["a bare string", '"text"'],
    ["bare literals", " null "],
    ["deep but modest nesting", "[".repeat(200) + "]".repeat(200)],
  ])("writes %s exactly as JSON.stringify(value, null, 2)", (_name, text) => {
    expect(relayoutJson(text)).toBe(JSON.stringify(JSON.parse(text), null, 2));
  });

  it.each([
    "",
    " ",
    "{",
    "[1,]",
    '{"a":1,}',
    "{'a':1}",
    "01",
    "1.",
    ".5",
    "+1",
    "-",
    "NaN",
    "Infinity",
    "tru",
    "[1 2]",
    '{"a" 1}',
    '{"a":1}x',
    '{"a":1}{}',
    '"\\x"',
    '"\\u12"',
    '"unterminated',
    '"raw\u0001control"',
    "\uFEFF{}",
    "// comment\n{}",
  ])("leaves %j alone: it is not one JSON value", (text) => {
    expect(() => JSON.parse(text)).toThrow();
    expect(relayoutJson(text)).toBeUndefined();
  });

  it("leaves nesting deeper than its limit alone: its written form would grow with the square of the depth", () => {
    const nested = (depth: number) => "[".repeat(depth) + "]".repeat(depth);
    expect(relayoutJson(nested(MAX_DEPTH))).toBe(JSON.stringify(JSON.parse(nested(MAX_DEPTH)), null, 2));
    expect(relayoutJson(nested(MAX_DEPTH + 1))).toBeUndefined();
    expect(relayoutJson(`{"a":"${"[".repeat(MAX_DEPTH + 1)}"}`)).toBe(`{\n  "a": "${"[".repeat(MAX_DEPTH + 1)}"\n}`);
    expect(relayoutJson(nested(1_000_000))).toBeUndefined();
  });

  it("writes every number that a double cannot hold with its source digits, wherever it stands", () => {
    expect(relayoutJson("12345678901234567891\n")).toBe("12345678901234567891");
    expect(relayoutJson('{"b":[1e400,{"c":-1e-400}],"10":9007199254740993,"s":"12345678901234567891","x":1.50}')).toBe(
      '{\n  "10": 9007199254740993,\n  "b": [\n    1e400,\n    {\n      "c": -1e-400\n    }\n  ],\n  "s": "12345678901234567891",\n  "x": 1.5\n}',
    );
  });

  it("leaves the text alone rather than read a string of the file as one of its numbers", () => {
    const zeros = vi.spyOn(crypto, "getRandomValues").mockImplementation((bytes) => bytes);
    try {
      expect(relayoutJson('["qb-number-0000000000000000-0", 12345678901234567891]')).toBeUndefined();
      expect(relayoutJson('["qb-number-0000000000000000-x", 12345678901234567891]')).toBe(
        '[\n  "qb-number-0000000000000000-x",\n  12345678901234567891\n]',
      );
    } finally {
      zeros.mockRestore();
    }
  });

  it("keeps apart two versions that differ only in the last digits of a large integer", () => {
    const before = relayoutJson('{"serial": 12345678901234567891, "counter": 18446744073709551615}');
    const after = relayoutJson('{\n  "serial":12345678901234567892,"counter":18446744073709551614}');
    expect(before).toBe('{\n  "serial": 12345678901234567891,\n  "counter": 18446744073709551615\n}');
    expect(after).toBe('{\n  "serial": 12345678901234567892,\n  "counter": 18446744073709551614\n}');
  });
});

describe("numberText", () => {
  it.each([
    // The shortest double form wherever it stands for the same value.
    ["1.50", "1.5"],
    ["1e3", "1000"],
    ["1.0e+2", "100"],
    ["100e-2", "1"],
    ["-0", "0"],
    ["0e999", "0"],
    ["1e21", "1e+21"],
    ["0.0000001", "1e-7"],
    ["12345678901234567000", "12345678901234567000"],
    ["9007199254740992", "9007199254740992"],
    // The source digits where that form would stand for another value.
    ["12345678901234567891", "12345678901234567891"],
    ["9007199254740993", "9007199254740993"],
    ["-18446744073709551615", "-18446744073709551615"],
    ["0.10000000000000001", "0.10000000000000001"],
    ["1e400", "1e400"],
    ["-1E400", "-1E400"],
    ["1e-400", "1e-400"],
  ])("%s is written %s", (source, written) => {
    expect(numberText(source)).toBe(written);
  });
});
