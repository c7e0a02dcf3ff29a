import { invoke } from "./invoke";

/** Protects a text for the user's account; rejects with the native failure text. */
export function protect(text: string): Promise<string> {
  return invoke<string>("plugin:secret|protect", { text });
}

/** Undoes `protect`; rejects when the text was protected with another key or is damaged. */
export function unprotect(text: string): Promise<string> {
  return invoke<string>("plugin:secret|unprotect", { text });
}

// The failures of `unprotect` that no later attempt can mend: the text was protected with another
// key (another account, a new key) or is damaged. Any other failure, such as a secret store
// that is unreachable or locked for the moment, may pass.
const UNOPENABLE_TEXTS = new Set([
  "not a protected text",
  "the protected text is damaged",
  "the protected text cannot be read with this account's key",
]);

export function isUnopenableText(failure: unknown): boolean {
  return typeof failure === "string" && UNOPENABLE_TEXTS.has(failure);
}
