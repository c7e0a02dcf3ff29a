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
    ["a duplicate member over a number a double cannot hold", '{"a":12345678901234567891,"a":1}'],
    ["a duplicate member over a nested one", '{"a":[1e400,{"b":-12345678901234567891}],"c":0,"a":null}'],
    ["a member named like the prototype", '{"__proto__":{"x":1},"constructor":2}'],
    ["the escapes JSON requires", '"\\u0000\\u0007\\u001f\\b\\t\\n\\f\\r\\"\\\\\\/ \\u0041 \\u00e9 \\u2028 é 😀 \\ud83d\\ude00"'],
    ["unpaired surrogates", '["\\ud800", "\\udc00x", "a\\ud83d"]'],
    ["numbers", "[1.50, 1e3, 1E3, -0, 0.0, -0.0, 1e21, 1e20, 1e-7, 0.000001, 123456789012345, -1.25e-10, 9007199254740991, 5e-324, 1.7976931348623157e308, 0.1, 100e-2]"],
    ["doubles spelled out in full", "[1180591620717411303424, -0.1000000000000000055511151231257827021181583404541015625, 0.125000e1]"],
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
    "{12345678901234567891: 1}",
    '{"a": {1e400 :2}}',
    "{9007199254740993\n:1}",
    "{1: 1}",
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
      expect(relayoutJson('{"a":12345678901234567891,"a":"qb-number-0000000000000000-1"}')).toBeUndefined();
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
    // Every digit of these is held by a double exactly.
    ["1180591620717411303424", "1.1805916207174113e+21"],
    ["0.1000000000000000055511151231257827021181583404541015625", "0.1"],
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

describe("relayoutJson on random texts", () => {
  /** A small seeded generator, so that a failure comes back with the same text. */
  function randomSource(seed: number) {
    let state = seed >>> 0;
    const next = () => {
      state = (state + 0x6d2b79f5) >>> 0;
      let t = state;
      t = Math.imul(t ^ (t >>> 15), t | 1);
      t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
      return ((t ^ (t >>> 14)) >>> 0) / 2 ** 32;
    };
    const below = (n: number) => Math.floor(next() * n);
    const pick = <T,>(items: readonly T[]) => items[below(items.length)];
    return { next, below, pick };
  }
  type Source = ReturnType<typeof randomSource>;

  /** `digits` times ten to the `scale`, spelled one of several ways. */
  function spell(r: Source, negative: boolean, digits: string, scale: number): string {
    const sign = negative ? "-" : "";
    const padded = digits + "0".repeat(r.below(3));
    const shift = scale - (padded.length - digits.length);
    switch (r.below(3)) {
      case 0:
        return `${sign}${padded}${r.pick(["e", "E"])}${r.pick(["", "+"])}${shift}`.replace(/e\+?-/i, (e) => e[0] + "-");
      case 1: {
        // A decimal point, the exponent making up for it.
        const point = 1 + r.below(padded.length);
        const exponent = shift + padded.length - point;
        return `${sign}${padded.slice(0, point).replace(/^0+(?=\d)/, "")}.${padded.slice(point) || "0"}e${exponent}`;
      }
      default: {
        if (shift >= 0) return `${sign}${padded}${"0".repeat(Math.min(shift, 40))}${shift > 40 ? `e${shift - 40}` : ""}`;
        const whole = padded.length + shift;
        return whole > 0
          ? `${sign}${padded.slice(0, whole)}.${padded.slice(whole)}`
          : `${sign}0.${"0".repeat(-whole)}${padded}`;
      }
    }
  }

  /** A number whose every spelled digit a double holds: k·2^j, written out exactly. */
  function exactNumber(r: Source): string {
    const k = BigInt(1 + r.below(2 ** 20));
    const j = r.below(2) ? r.below(120) : -r.below(60);
    // k·2^-j is k·5^j·10^-j.
    const [digits, scale] = j >= 0 ? [(k << BigInt(j)).toString(), 0] : [(k * 5n ** BigInt(-j)).toString(), j];
    return r.below(8) === 0 ? r.pick(["0", "-0", "0.0", "0e7"]) : spell(r, r.below(2) === 0, digits, scale);
  }

  /** A number that no double holds: too many digits, or out of range. */
  function heldNumber(r: Source): string {
    return r.pick(["12345678901234567891", "-9007199254740993", "1e400", "-1e-400", "0.10000000000000001", "18446744073709551615"]);
  }

  const names = ["a", "b", "0", "1", "10", "01", "-1", "4294967294", "4294967295", "__proto__", "12345678901234567891", "é", "\\u0041", ""];
  const strings = ["", "text", "\\\"", "\\\\", "\\/", "\\n\\t", "\\u0000", "\\u001f", "\\ud83d\\ude00", "\\ud800", "😀", "é", "\\u2028", "qb-number-"];

  function value(r: Source, depth: number, number: (r: Source) => string): string {
    const space = () => r.pick(["", "", " ", "\n", "\t", "\r\n  "]);
    const kind = r.below(depth > 3 ? 3 : 5);
    if (kind === 0) return number(r);
    if (kind === 1) return `"${r.pick(strings)}${r.pick(strings)}"`;
    if (kind === 2) return r.pick(["true", "false", "null"]);
    const count = r.below(5);
    const items = Array.from({ length: count }, () =>
      kind === 3
        ? `${space()}${value(r, depth + 1, number)}${space()}`
        : `${space()}"${r.pick(names)}"${space()}:${space()}${value(r, depth + 1, number)}${space()}`,
    );
    const [open, close] = kind === 3 ? ["[", "]"] : ["{", "}"];
    return `${open}${items.join(",") || space()}${close}`;
  }

  it("writes 2,000 texts of exact doubles as JSON.stringify(JSON.parse(text), null, 2) does", () => {
    const r = randomSource(20261216);
    for (let i = 0; i < 2000; i++) {
      const text = value(r, 0, exactNumber);
      expect(relayoutJson(text), text).toBe(JSON.stringify(JSON.parse(text), null, 2));
    }
  });

  it("rewrites exactly the texts that are JSON, numbers no double holds among them", () => {
    const r = randomSource(4242);
    const mixed = (s: Source) => (s.below(3) === 0 ? heldNumber(s) : exactNumber(s));
    const edits = [
      (t: string) => t,
      (t: string, at: number) => t.slice(0, at) + t.slice(at + 1),
      (t: string, at: number) => t.slice(0, at) + r.pick(['"', ":", ",", "{", "}", "[", "]", "1", "-", ".", "e", " "]) + t.slice(at),
      // A name of digits without its quotes: only a stand-in string would make that JSON.
      (t: string) => t.replace(/"(-?\d+)"(\s*):/, "$1$2:"),
    ];
    let rewritten = 0;
    for (let i = 0; i < 3000; i++) {
      const source = value(r, 0, mixed);
      const text = r.pick(edits)(source, r.below(source.length + 1));
      let json = true;
      try {
        JSON.parse(text);
      } catch {
        json = false;
      }
      const written = relayoutJson(text);
      expect(written !== undefined, text).toBe(json);
      if (written !== undefined) rewritten++;
    }
    // Both sides of the rule were met often.
    expect(rewritten).toBeGreaterThan(1000);
    expect(rewritten).toBeLessThan(2900);
  });
});
