import { rpcApi } from "../auth/rpcApi";

/** Both catalog lists changed: every page watching them refetches, and nobody waits for it. */
export function useInvalidateCatalog(): () => void {
  const utils = rpcApi.useUtils();
  return () => {
    void utils.catalog.listPlants.invalidate();
    void utils.catalog.listMachines.invalidate();
  };
}
