import { QueryClient } from "@tanstack/react-query";
import { httpBatchLink, TRPCClientError } from "@trpc/client";
import { createTRPCReact } from "@trpc/react-query";
import superjson from "superjson";
import type { AppRouter } from "@quillbrace/server/router";
import { platformFetch } from "../native/platformFetch";
import { getApiBaseUrlSync } from "./baseUrl";
import { withJsonOffThread } from "./jsonAnswer";
import { getToken } from "./session";

/** The typed hooks of every server procedure; usable below `ApiProvider`. */
export const rpcApi = createTRPCReact<AppRouter>();

/** The failure of one call as pages see it: `message`, the server's `data`, the whole error. */
export type RpcError = TRPCClientError<AppRouter>;
export const RpcError = TRPCClientError;

function errorCode(error: unknown): unknown {
  if (typeof error !== "object" || error === null) return undefined;
  const data = (error as { data?: unknown }).data;
  return typeof data === "object" && data !== null ? (data as { code?: unknown }).code : undefined;
}

/** A fresh query cache with the defaults every page relies on. */
export function createQueryClient(): QueryClient {
  return new QueryClient({
    defaultOptions: {
      queries: {
        staleTime: 30_000,
        gcTime: 300_000,
        // At most one retry, and none for a refused token: asking again cannot help.
        retry: (failuresBefore, error) => errorCode(error) !== "UNAUTHORIZED" && failuresBefore < 1,
      },
    },
  });
}

/** A client bound to the base URL of this moment, sending the token stored at each request. */
export function createRpcClient() {
  return rpcApi.createClient({
    links: [
      httpBatchLink({
        url: `${getApiBaseUrlSync()}/api/trpc`,
        transformer: superjson,
        fetch: async (url, init) => withJsonOffThread(await platformFetch(url, init)),
        async headers() {
          const token = await getToken();
          return token ? { Authorization: `Bearer ${token}` } : {};
        },
      }),
    ],
  });
}
