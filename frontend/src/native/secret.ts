import { invoke } from "./invoke";

/** Protects a text for the user's account; rejects with the native failure text. */
export function protect(text: string): Promise<string> {
  return invoke<string>("plugin:secret|protect", { text });
}

/** Undoes `protect`; rejects when the text was protected with another key or is damaged. */
export function unprotect(text: string): Promise<string> {
  return invoke<string>("plugin:secret|unprotect", { text });
}
