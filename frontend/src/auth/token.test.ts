import { describe, expect, it } from "vitest";
import { makeToken } from "../testing/fakeShell";
import { isClearToken, tokenExpiryMs } from "./token";

const b64url = (text: string) =>
  btoa(text).replace(/\+/g, "-").replace(/\//g, "_");

describe("tokenExpiryMs", () => {
  it.each([
    ["a plain exp", makeToken({ exp: 1_700_000_000 }), 1_700_000_000_000],
    ["padding kept", `h.${b64url(JSON.stringify({ exp: 12 }))}.s`, 12_000],
    ["padding dropped", `h.${b64url(JSON.stringify({ exp: 12 })).replace(/=+$/, "")}.s`, 12_000],
    // "?>" and "~" encode to "-" and "_" in the url alphabet
    ["- and _ in the payload", `h.${b64url(JSON.stringify({ a: "?>?>~~~", exp: 5 }))}.s`, 5_000],
    ["a fractional exp", makeToken({ exp: 1.5 }), 1_500],
    ["a negative exp", makeToken({ exp: -1 }), -1_000],
  ])("reads %s", (_, token, expected) => {
    expect(tokenExpiryMs(token)).toBe(expected);
  });

  it("uses the url alphabet, where standard base64 would differ", () => {
    const payload = b64url(JSON.stringify({ a: "?>?>~~~", exp: 5 }));
    expect(payload).toMatch(/[-_]/);
    expect(tokenExpiryMs(`h.${payload.replace(/-/g, "+").replace(/_/g, "/")}.s`)).toBeUndefined();
  });

  it.each([
    ["no exp", makeToken({ sub: "u" })],
    ["exp 0", makeToken({ exp: 0 })],
    ["exp as text", makeToken({ exp: "1700000000" })],
    ["no second part", "opaque-token"],
    ["an empty payload", "h..s"],
    ["a payload that is not JSON", `h.${b64url("not json")}.s`],
    ["a payload that is JSON but not an object", `h.${b64url("1700000000")}.s`],
    ["JSON null", `h.${b64url("null")}.s`],
    ["a character outside the alphabet", `h.${b64url(JSON.stringify({ exp: 12 }))}*.s`],
    ["an impossible length", "h.eyJleHAiOjEyfQAAA.s"],
    ["bytes that are not UTF-8", `h.${btoa("\xff\xfe")}.s`],
  ])("answers none for %s", (_, token) => {
    expect(tokenExpiryMs(token)).toBeUndefined();
  });
});

describe("isClearToken", () => {
  it.each([
    [makeToken({ exp: 1 }), true],
    ["a.b.", true],
    ["qbp1:AAAA", false],
    ["a.b", false],
    ["a.b.c.d", false],
    ["a b.c.d", false],
    ["", false],
  ])("%s -> %s", (value, expected) => {
    expect(isClearToken(value)).toBe(expected);
  });
});
