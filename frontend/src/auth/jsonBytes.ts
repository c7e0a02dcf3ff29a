export type Parsed = { value: unknown } | { error: string };

/** What `Response.json()` gives for a body of these pieces (UTF-8, a leading byte-order mark dropped). */
export function parseJsonBytes(pieces: readonly Uint8Array[]): Parsed {
  try {
    const decoder = new TextDecoder();
    let text = "";
    for (const piece of pieces) text += decoder.decode(piece, { stream: true });
    return { value: JSON.parse(text + decoder.decode()) };
  } catch (error) {
    return { error: error instanceof Error ? error.message : String(error) };
  }
}
