import { Store } from "../native/store";

// The page's handle on auth.json: opened by the first operation that needs it, shared by all
// later ones for the rest of the page's life.
let opening: Promise<Store> | undefined;

function open(): Promise<Store> {
  if (!opening) {
    opening = Store.load("auth.json");
    // A refused opening must not poison every later attempt of this page.
    opening.catch(() => {
      opening = undefined;
    });
  }
  return opening;
}

export const authStore = {
  /** The value under `key`, or undefined when the key is absent. */
  async get(key: string): Promise<unknown> {
    return (await open()).get<unknown>(key);
  },
  async set(key: string, value: unknown): Promise<void> {
    await (await open()).set(key, value);
  },
  async delete(key: string): Promise<void> {
    await (await open()).delete(key);
  },
  async save(): Promise<void> {
    await (await open()).save();
  },
};
