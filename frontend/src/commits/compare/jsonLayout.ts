// Writes a JSON text out again in one canonical layout, that of `JSON.stringify(value, null, 2)`,
// so that two versions of a file that differ only in white space compare equal. The platform's
// reader and writer do the work (ours were ten times slower on a 2 MB file), except that a
// double cannot hold every number: two serial numbers that differ in their last digits must not
// be written alike, so such numbers keep their source digits.

/** A decimal number as sign, significant digits and exponent, so that equal values compare equal. */
function decimalValue(text: string): string {
  const [, sign, whole = "", fraction = "", exponent = "0"] = /^(-?)(\d*)(?:\.(\d*))?(?:[eE]([+-]?\d+))?$/.exec(text)!;
  const digits = whole + fraction;
  const first = digits.search(/[1-9]/);
  if (first === -1) return "0";
  const significant = digits.slice(first).replace(/0+$/, "");
  // The exponent of the last significant digit; BigInt keeps absurd exponents exact.
  const scale = BigInt(exponent) - BigInt(fraction.length) + BigInt(digits.length - first - significant.length);
  return `${sign}${significant}e${scale}`;
}

const doubleBits = new DataView(new ArrayBuffer(8));

/** The exact value of a finite double in the form of `decimalValue`. */
function doubleValue(value: number): string {
  doubleBits.setFloat64(0, value);
  const bits = doubleBits.getBigUint64(0);
  const biased = Number((bits >> 52n) & 0x7ffn);
  const fraction = bits & 0xfffffffffffffn;
  const mantissa = biased === 0 ? fraction : fraction | (1n << 52n);
  const exponent = biased === 0 ? -1074 : biased - 1075;
  const sign = bits >> 63n ? "-" : "";
  // m·2^e with e < 0 is m·5^-e·10^e: every double is a finite decimal.
  if (exponent >= 0) return decimalValue(`${sign}${mantissa << BigInt(exponent)}`);
  return decimalValue(`${sign}${mantissa * 5n ** BigInt(-exponent)}e${exponent}`);
}

/**
 * A number in the shortest form that reads back as the same double, as JSON.stringify writes it;
 * its source digits when no double holds the value they spell (a 20-digit serial, 1e400).
 */
export function numberText(source: string): string {
  const value = Number(source);
  const shortest = String(value);
  if (shortest === source) return source;
  if (!Number.isFinite(value)) return source;
  const spelled = decimalValue(source);
  // The shortest form may spell another decimal of the same double (2^70 in full is exact).
  return decimalValue(shortest) === spelled || doubleValue(value) === spelled ? shortest : source;
}

// Outside strings, every number and bracket of a JSON text; strings are matched only to be stepped over.
const TOKENS = /"(?:[^"\\]|\\.)*"|-?\d[\d.eE+-]*|[[\]{}]/g;
// The written form grows with the square of the nesting depth: deeper texts are shown as they are.
export const MAX_DEPTH = 1000;
const NUMBER = /^-?(?:0|[1-9]\d*)(?:\.\d+)?(?:[eE][+-]?\d+)?$/;
const SAFE_INTEGER = /^-?\d{1,15}$/;
// A number followed by a colon stands where only a member name may: a stand-in string would fit there.
const NAME_END = /[ \t\r\n]*:/y;

function placeholderTag(): string {
  const bytes = crypto.getRandomValues(new Uint8Array(8));
  return `qb-number-${Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("")}-`;
}

/** The text in the canonical layout when it is one JSON value (RFC 8259); otherwise undefined. */
export function relayoutJson(text: string): string | undefined {
  // Most files that are not JSON tell so by their first character: spare them the scan.
  if (!/^[ \t\r\n]*[[{"\-\dtfn]/.test(text)) return undefined;
  // Numbers that the platform's writer would change in value stand in as tagged strings first.
  const kept: string[] = [];
  const pieces: string[] = [];
  let tag = "";
  let copied = 0;
  let depth = 0;
  TOKENS.lastIndex = 0;
  for (let match = TOKENS.exec(text); match; match = TOKENS.exec(text)) {
    const token = match[0];
    const first = token.charCodeAt(0);
    if (first === 0x5b || first === 0x7b) {
      if (++depth > MAX_DEPTH) return undefined;
      continue;
    }
    if (first === 0x5d || first === 0x7d) {
      depth--;
      continue;
    }
    if (first === 0x22 || SAFE_INTEGER.test(token)) continue;
    if (!NUMBER.test(token)) return undefined;
    if (numberText(token) === String(Number(token))) continue;
    NAME_END.lastIndex = match.index + token.length;
    if (NAME_END.test(text)) return undefined;
    tag ||= placeholderTag();
    pieces.push(text.slice(copied, match.index), `"${tag}${kept.length}"`);
    copied = match.index + token.length;
    kept.push(token);
  }
  let written: string;
  try {
    written = JSON.stringify(JSON.parse(kept.length === 0 ? text : pieces.join("") + text.slice(copied)), null, 2);
  } catch (failure) {
    // Not JSON, or nested deeper than the platform reads: the text is shown as it is.
    if (failure instanceof SyntaxError || failure instanceof RangeError) return undefined;
    throw failure;
  }
  if (kept.length === 0) return written;
  // Of a member given twice only the last value is written, so a stand-in may be gone; none can
  // show twice. A string of the file that spelled a tag (through escapes) would be read as a
  // number: never likely with a random tag, but then the text is shown as it is.
  const restored = new Set<number>();
  let clash = false;
  const result = written.replace(new RegExp(`"${tag}(\\d+)"`, "g"), (all, digits: string) => {
    const index = Number(digits);
    if (index >= kept.length || restored.has(index)) clash = true;
    restored.add(index);
    return kept[index] ?? all;
  });
  return clash ? undefined : result;
}

/** A side's text as the diff takes it: JSON in the canonical layout, anything else unchanged. */
export function comparableText(content: string | undefined): string {
  if (!content) return "";
  return relayoutJson(content) ?? content;
}
