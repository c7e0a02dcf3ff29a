export type Parsed = { value: unknown } | { error: string };

/** What `Response.json()` gives for these bytes (UTF-8, a leading byte-order mark dropped). */
export function parseJsonBytes(bytes: ArrayBuffer): Parsed {
  try {
    return { value: JSON.parse(new TextDecoder().decode(bytes)) };
  } catch (error) {
    return { error: error instanceof Error ? error.message : String(error) };
  }
}
