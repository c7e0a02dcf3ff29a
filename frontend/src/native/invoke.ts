// The page's only door to the native side. Inside the shell the bridge object is injected
// before any page script runs; its presence is how the page knows where it runs.

export interface InvokeOptions {
  headers?: Record<string, string>;
}

export type InvokeArgs = Record<string, unknown> | Uint8Array | ArrayBuffer | number[];

interface NativeBridge {
  invoke(command: string, args?: InvokeArgs, options?: InvokeOptions): Promise<unknown>;
}

declare global {
  interface Window {
    __QUILLBRACE_IPC__?: NativeBridge;
  }
}

function bridge(): NativeBridge | undefined {
  return typeof window === "undefined" ? undefined : window.__QUILLBRACE_IPC__;
}

export function isInShell(): boolean {
  return bridge() !== undefined;
}

/** Calls a native command; rejects with the native side's plain failure text. */
export function invoke<T>(command: string, args: InvokeArgs = {}, options?: InvokeOptions): Promise<T> {
  const native = bridge();
  if (!native) return Promise.reject("native bridge unavailable: not running inside the desktop shell");
  return native.invoke(command, args, options) as Promise<T>;
}
