import { z } from "zod";
import { relativePathProblem, firstDuplicate } from "./paths.js";
import { protectedProcedure, router } from "./trpc.js";
import { COMMIT_KINDS, DEVICE_KINDS } from "./types.js";

const id = (what: string) => z.string().trim().min(1, `${what} is required`).max(200);
const sha = z.string().regex(/^[0-9a-f]{64}$/, "must be a SHA-256 hash (64 lower-case hexadecimal digits)");

const checkInFile = z.object({
  path: z.string().superRefine((path, ctx) => {
    const problem = relativePathProblem(path);
    if (problem) ctx.addIssue({ code: "custom", message: problem });
  }),
  content: z.string(),
});

const catalogRouter = router({
  listPlants: protectedProcedure.query(({ ctx }) => ctx.service.catalog.listPlants()),
  listMachines: protectedProcedure.query(({ ctx }) => ctx.service.catalog.listMachines()),
  getMachine: protectedProcedure
    .input(z.object({ id: id("Machine id") }))
    .query(({ ctx, input }) => ctx.service.catalog.getMachine(input.id)),
  listReviewers: protectedProcedure
    .input(z.object({ excludeUserId: z.string().max(200).optional() }).optional())
    .query(({ ctx, input }) => ctx.service.catalog.listReviewers(input?.excludeUserId)),
  importDemoData: protectedProcedure.mutation(({ ctx }) => ctx.service.catalog.importDemoData()),
  createImportTarget: protectedProcedure
    .input(
      z.object({
        machineName: z.string().trim().min(1, "Machine name is required").max(200),
        deviceKind: z.enum(DEVICE_KINDS, { error: `Device kind must be one of ${DEVICE_KINDS.join(", ")}` }),
      }),
    )
    .mutation(({ ctx, input }) => ctx.service.catalog.createImportTarget(input.machineName, input.deviceKind)),
});

const componentRouter = router({
  list: protectedProcedure.query(({ ctx }) => ctx.service.components.listComponents()),
  checkout: protectedProcedure
    .input(z.object({ componentId: id("Component id") }))
    .mutation(({ ctx, input }) => ctx.service.components.checkout(ctx.user, input.componentId)),
  checkin: protectedProcedure
    .input(
      z.object({
        componentId: id("Component id"),
        message: z.string().trim().min(1, "Commit message is required").max(10_000),
        crId: id("Change request"),
        reviewerId: z.string().min(1).max(200).optional(),
        files: z
          .array(checkInFile)
          .superRefine((files, ctx) => {
            const dup = firstDuplicate(files.map((f) => f.path));
            if (dup !== null) ctx.addIssue({ code: "custom", message: `Duplicate file path: ${dup}` });
          })
          .optional(),
      }),
    )
    .mutation(({ ctx, input }) => ctx.service.components.checkin(ctx.user, input)),
});

const crRouter = router({
  listByMachine: protectedProcedure
    .input(z.object({ machineId: id("Machine id"), activeOnly: z.boolean().optional() }))
    .query(({ ctx, input }) => ctx.service.changeRequests.listChangeRequests(input.machineId, input.activeOnly ?? false)),
});

const commitRouter = router({
  listByMachine: protectedProcedure
    .input(
      z.object({
        machineId: id("Machine id"),
        limit: z.number().int().min(1).max(1000).optional(),
        kind: z.enum(COMMIT_KINDS).optional(),
      }),
    )
    .query(({ ctx, input }) => ctx.service.commits.listCommits(input.machineId, input.limit ?? 100, input.kind)),
  get: protectedProcedure
    .input(z.object({ id: id("Commit id") }))
    .query(({ ctx, input }) => ctx.service.commits.getCommit(input.id)),
  acknowledgeDrift: protectedProcedure
    .input(
      z.object({
        commitId: id("Commit id"),
        reason: z.string().trim().min(1, "A reason is required").max(2000),
      }),
    )
    .mutation(({ ctx, input }) => ctx.service.commits.acknowledgeDrift(ctx.user, input.commitId, input.reason)),
  restore: protectedProcedure
    .input(z.object({ commitId: id("Commit id"), crId: id("Change request") }))
    .mutation(({ ctx, input }) => ctx.service.commits.restore(ctx.user, input.commitId, input.crId)),
  compare: protectedProcedure
    .input(z.object({ fromId: id("fromId"), toId: id("toId") }))
    .query(({ ctx, input }) => ctx.service.commits.compare(input.fromId, input.toId)),
  getBlobContent: protectedProcedure
    .input(z.object({ sha }))
    .query(({ ctx, input }) => ctx.service.commits.getBlobContent(input.sha)),
  getSemanticDiff: protectedProcedure
    .input(
      z
        .object({ oldSha: sha.optional(), newSha: sha.optional(), path: z.string().min(1).max(1024) })
        .refine((i) => i.oldSha !== undefined || i.newSha !== undefined, {
          message: "oldSha or newSha is required",
        }),
    )
    .query(({ ctx, input }) => ctx.service.commits.getSemanticDiff(input.oldSha, input.newSha, input.path)),
});

export const appRouter = router({
  catalog: catalogRouter,
  component: componentRouter,
  cr: crRouter,
  commit: commitRouter,
});

export type AppRouter = typeof appRouter;
export type * from "./types.js";
