import { invoke } from "./invoke";

/** A key-value file of the native store, named by its resource id for the rest of the run. */
export class Store {
  private constructor(readonly rid: number) {}

  /** Opens (or finds already open) the file under the application's data directory. */
  static async load(path: string): Promise<Store> {
    return new Store(await invoke<number>("plugin:store|load", { path }));
  }

  /** The stored value, or undefined when the key is absent. */
  async get<T>(key: string): Promise<T | undefined> {
    const [value, exists] = await invoke<[T, boolean]>("plugin:store|get", { rid: this.rid, key });
    return exists ? value : undefined;
  }

  /** Stores a JSON value; an undefined value is refused by the native side. */
  async set(key: string, value: unknown): Promise<void> {
    await invoke<null>("plugin:store|set", { rid: this.rid, key, value });
  }

  /** Removes the key; true when it was present. */
  delete(key: string): Promise<boolean> {
    return invoke<boolean>("plugin:store|delete", { rid: this.rid, key });
  }

  /** Writes the whole store to its file now. */
  async save(): Promise<void> {
    await invoke<null>("plugin:store|save", { rid: this.rid });
  }
}
