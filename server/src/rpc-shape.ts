// Error answers written outside the RPC layer (by the HTTP front or before a call reaches it),
// in the form the RPC client reads: one error element, not a list, which answers every call of
// the batch whatever its length.

const RPC_CODES = {
  BAD_REQUEST: -32600,
  UNAUTHORIZED: -32001,
  TIMEOUT: -32008,
  PAYLOAD_TOO_LARGE: -32013,
  INTERNAL_SERVER_ERROR: -32603,
} as const;

export type RpcErrorCode = keyof typeof RPC_CODES;

export function rpcErrorBody(code: RpcErrorCode, httpStatus: number, message: string): string {
  return JSON.stringify({ error: { json: { message, code: RPC_CODES[code], data: { code, httpStatus } } } });
}

// The page's inputs nest a few levels; far deeper ones are refused before anything walks them.
export const MAX_INPUT_DEPTH = 100;

/**
 * How deep a JSON text nests (objects and arrays), scanning it once; stops counting at `limit`
 * + 1. Texts that are not JSON are left to the parser to refuse.
 */
export function nestingDepth(text: string, limit: number): number {
  let depth = 0;
  let deepest = 0;
  let inString = false;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (inString) {
      if (c === 0x5c) i++;
      else if (c === 0x22) inString = false;
    } else if (c === 0x22) inString = true;
    else if (c === 0x7b || c === 0x5b) {
      if (++depth > deepest && (deepest = depth) > limit) return deepest;
    } else if (c === 0x7d || c === 0x5d) depth--;
  }
  return deepest;
}
