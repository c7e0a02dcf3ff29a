// Writes a JSON text out again in one canonical layout (two blanks per level, as
// `JSON.stringify(value, null, 2)` lays it out), so that two versions of a file that differ only in
// white space compare equal. Our own reader rather than `JSON.parse`: a double cannot hold every
// number, and two serial numbers that differ in their last digits must not be written alike.

type JsonValue =
  | { kind: "object"; members: Map<string, JsonValue> }
  | { kind: "array"; elements: JsonValue[] }
  | { kind: "string"; value: string }
  | { kind: "number"; source: string }
  | { kind: "literal"; text: "true" | "false" | "null" };

class NotJson extends Error {}

const NUMBER = /-?(?:0|[1-9]\d*)(?:\.\d+)?(?:[eE][+-]?\d+)?/y;

function isWhiteSpace(code: number) {
  return code === 0x20 || code === 0x09 || code === 0x0a || code === 0x0d;
}

class Reader {
  private at = 0;
  constructor(private readonly text: string) {}

  document(): JsonValue {
    this.skipWhiteSpace();
    const value = this.value();
    this.skipWhiteSpace();
    if (this.at !== this.text.length) throw new NotJson();
    return value;
  }

  private skipWhiteSpace() {
    while (this.at < this.text.length && isWhiteSpace(this.text.charCodeAt(this.at))) this.at++;
  }

  private value(): JsonValue {
    const text = this.text;
    switch (text[this.at]) {
      case "{":
        return this.object();
      case "[":
        return this.array();
      case '"':
        return { kind: "string", value: this.string() };
      case "t":
        return this.literal("true");
      case "f":
        return this.literal("false");
      case "n":
        return this.literal("null");
      default: {
        NUMBER.lastIndex = this.at;
        const match = NUMBER.exec(text);
        if (!match) throw new NotJson();
        this.at += match[0].length;
        return { kind: "number", source: match[0] };
      }
    }
  }

  private literal(word: "true" | "false" | "null"): JsonValue {
    if (!this.text.startsWith(word, this.at)) throw new NotJson();
    this.at += word.length;
    return { kind: "literal", text: word };
  }

  private string(): string {
    const text = this.text;
    const start = this.at;
    let escaped = false;
    let i = start + 1;
    for (;;) {
      if (i >= text.length) throw new NotJson();
      const code = text.charCodeAt(i);
      if (code === 0x22) break;
      if (code < 0x20) throw new NotJson();
      if (code === 0x5c) {
        escaped = true;
        i += 2;
      } else {
        i++;
      }
    }
    this.at = i + 1;
    if (!escaped) return text.slice(start + 1, i);
    // The platform's reader knows the escapes; it throws on a malformed one.
    try {
      return JSON.parse(text.slice(start, i + 1)) as string;
    } catch {
      throw new NotJson();
    }
  }

  private object(): JsonValue {
    const members = new Map<string, JsonValue>();
    this.at++;
    this.skipWhiteSpace();
    if (this.text[this.at] === "}") {
      this.at++;
      return { kind: "object", members };
    }
    for (;;) {
      if (this.text[this.at] !== '"') throw new NotJson();
      const name = this.string();
      this.skipWhiteSpace();
      if (this.text[this.at] !== ":") throw new NotJson();
      this.at++;
      this.skipWhiteSpace();
      // A repeated name keeps its first place and takes the last value, as JSON.parse does.
      members.set(name, this.value());
      this.skipWhiteSpace();
      const next = this.text[this.at++];
      if (next === "}") return { kind: "object", members };
      if (next !== ",") throw new NotJson();
      this.skipWhiteSpace();
    }
  }

  private array(): JsonValue {
    const elements: JsonValue[] = [];
    this.at++;
    this.skipWhiteSpace();
    if (this.text[this.at] === "]") {
      this.at++;
      return { kind: "array", elements };
    }
    for (;;) {
      elements.push(this.value());
      this.skipWhiteSpace();
      const next = this.text[this.at++];
      if (next === "]") return { kind: "array", elements };
      if (next !== ",") throw new NotJson();
      this.skipWhiteSpace();
    }
  }
}

/** A decimal number as sign, significant digits and exponent, so that equal values compare equal. */
function decimalValue(text: string): string {
  const match = /^(-?)(\d*)(?:\.(\d*))?(?:[eE]([+-]?\d+))?$/.exec(text)!;
  const [, sign, whole = "", fraction = "", exponent = "0"] = match;
  const digits = whole + fraction;
  const first = digits.search(/[1-9]/);
  if (first === -1) return "0";
  const significant = digits.slice(first).replace(/0+$/, "");
  // The exponent of the last significant digit; BigInt keeps absurd exponents exact.
  const scale = BigInt(exponent) - BigInt(fraction.length) + BigInt(digits.length - first - significant.length);
  return `${sign}${significant}e${scale}`;
}

/**
 * A number in the shortest form that reads back as the same double, as JSON.stringify writes it;
 * its source digits when that form would stand for another value (a 20-digit serial, 1e400).
 */
export function numberText(source: string): string {
  const shortest = String(Number(source));
  if (!Number.isFinite(Number(source))) return source;
  return decimalValue(shortest) === decimalValue(source) ? shortest : source;
}

// Index-like names come first, in numeric order, as in the platform's objects.
const ARRAY_INDEX = /^(?:0|[1-9]\d{0,9})$/;
const MAX_ARRAY_INDEX = 2 ** 32 - 2;

function isArrayIndex(name: string) {
  return ARRAY_INDEX.test(name) && Number(name) <= MAX_ARRAY_INDEX;
}

function orderedMembers(members: Map<string, JsonValue>): [string, JsonValue][] {
  const indexes: [string, JsonValue][] = [];
  const names: [string, JsonValue][] = [];
  for (const entry of members) (isArrayIndex(entry[0]) ? indexes : names).push(entry);
  if (indexes.length === 0) return names;
  indexes.sort((a, b) => Number(a[0]) - Number(b[0]));
  return [...indexes, ...names];
}

function write(value: JsonValue, indent: string, out: string[]) {
  switch (value.kind) {
    case "string":
      out.push(JSON.stringify(value.value));
      return;
    case "number":
      out.push(numberText(value.source));
      return;
    case "literal":
      out.push(value.text);
      return;
    case "array": {
      if (value.elements.length === 0) {
        out.push("[]");
        return;
      }
      const inner = indent + "  ";
      out.push("[");
      value.elements.forEach((element, i) => {
        out.push(i === 0 ? "\n" : ",\n", inner);
        write(element, inner, out);
      });
      out.push("\n", indent, "]");
      return;
    }
    case "object": {
      if (value.members.size === 0) {
        out.push("{}");
        return;
      }
      const inner = indent + "  ";
      out.push("{");
      orderedMembers(value.members).forEach(([name, member], i) => {
        out.push(i === 0 ? "\n" : ",\n", inner, JSON.stringify(name), ": ");
        write(member, inner, out);
      });
      out.push("\n", indent, "}");
    }
  }
}

/** The text in the canonical layout when it is one JSON value; otherwise undefined. */
export function relayoutJson(text: string): string | undefined {
  let value: JsonValue;
  try {
    value = new Reader(text).document();
  } catch (failure) {
    // Not JSON, or nested deeper than the stack allows: the text is shown as it is.
    if (failure instanceof NotJson || failure instanceof RangeError) return undefined;
    throw failure;
  }
  const out: string[] = [];
  try {
    write(value, "", out);
  } catch (failure) {
    if (failure instanceof RangeError) return undefined;
    throw failure;
  }
  return out.join("");
}
