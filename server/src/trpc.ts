import { initTRPC, TRPCError } from "@trpc/server";
import superjson from "superjson";
import { ZodError } from "zod";
import { ServiceError } from "./errors.js";
import type { VersionControlService } from "./service.js";
import type { AuthUser } from "./types.js";

export interface RpcContext {
  service: VersionControlService;
  /** The signed-in user, or null when the bearer token is missing or refused. */
  user: AuthUser | null;
  /** Why the token was refused, for the UNAUTHORIZED message. */
  authProblem: string;
}

function zodMessage(error: ZodError): string {
  const parts = error.issues.map((issue) => {
    const where = issue.path.length > 0 ? issue.path.map(String).join(".") : "input";
    return `${where}: ${issue.message}`;
  });
  return `Invalid input — ${parts.join("; ")}`;
}

const t = initTRPC.context<RpcContext>().create({
  transformer: superjson,
  // Stack traces stay in the server's log, not in answers.
  isDev: false,
  errorFormatter({ shape, error }) {
    if (error.code === "BAD_REQUEST" && error.cause instanceof ZodError) {
      return { ...shape, message: zodMessage(error.cause) };
    }
    return shape;
  },
});

// Service refusals carry their own code; everything else stays an internal error.
const serviceErrors = t.middleware(async ({ next }) => {
  const result = await next();
  if (!result.ok && result.error.cause instanceof ServiceError) {
    const cause = result.error.cause;
    throw new TRPCError({ code: cause.code, message: cause.message, cause });
  }
  return result;
});

const signedIn = t.middleware(({ ctx, next }) => {
  if (!ctx.user) throw new TRPCError({ code: "UNAUTHORIZED", message: ctx.authProblem });
  return next({ ctx: { ...ctx, user: ctx.user } });
});

export const router = t.router;
export const protectedProcedure = t.procedure.use(signedIn).use(serviceErrors);
