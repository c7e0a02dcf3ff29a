import type { ReactNode } from "react";
import { Link, useParams } from "react-router";
import {
  Calendar,
  CircleCheck,
  Cpu,
  GitCompareArrows,
  HardDrive,
  Hash,
  RotateCcw,
  TriangleAlert,
  User,
  type LucideIcon,
} from "lucide-react";
import { Breadcrumbs, type BreadcrumbItem } from "../shared/Breadcrumbs";
import { CommitKindBadge } from "./CommitTableView";
import { RestoreDialog } from "./RestoreDialog";
import { changeRequestShortLabel } from "../shared/records";
import { driftState, useCommitPage } from "./useCommitPage";
import { formatRelativeTime, versionLabel, type Commit } from "./vocabulary";

const localDateTime = (value: Date | string) => new Date(value).toLocaleString();

type LinkedChangeRequest = NonNullable<NonNullable<Commit["crCommits"]>[number]>["changeRequest"];

/** The short label of a linked change request, "—" when the link carries neither id. */
function linkedLabel(cr: LinkedChangeRequest): string {
  if (typeof cr?.id !== "string" && typeof cr?.externalId !== "string") return "—";
  return changeRequestShortLabel({ id: cr.id ?? "", externalId: cr.externalId });
}

function Centred({ children }: { children: ReactNode }) {
  return <div className="flex h-full items-center justify-center text-muted-foreground">{children}</div>;
}

function Card({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section className="rounded-lg border border-border bg-card p-4 text-card-foreground">
      <h2 className="mb-3 text-sm font-semibold">{title}</h2>
      <div className="flex flex-col gap-2 text-sm">{children}</div>
    </section>
  );
}

function Fact({ icon: Icon, label, children }: { icon: LucideIcon; label: string; children: ReactNode }) {
  return (
    <div className="flex items-center gap-2">
      <Icon className="h-4 w-4 shrink-0 text-muted-foreground" aria-hidden="true" />
      <span className="text-muted-foreground">{label}</span>
      <span className="min-w-0">{children}</span>
    </div>
  );
}

export function CommitPage() {
  const { id = "" } = useParams();
  const { heading, ...page } = useCommitPage(id);
  const { query, commit, formOpen, reasonText, setReasonText, reasonField, saving } = page;

  if (query.isLoading) return <Centred>Loading commit...</Centred>;
  if (!commit) return <Centred>Commit not found</Centred>;

  const version = versionLabel(commit.versionNo);
  const component = commit.component;
  const device = component?.device;
  const machine = device?.machine;
  const machineId = machine?.id || undefined;
  const { drift, acknowledged, reason } = driftState(commit);
  const parent = commit.parentCommit;

  const crumbs: BreadcrumbItem[] = [{ label: "Factory Floor", to: "/dashboard" }];
  if (machineId) crumbs.push({ label: machine?.name || "Machine", to: `/machines/${machineId}` });
  crumbs.push({ label: `Commit ${version}` });

  return (
    <div className="flex flex-col gap-6">
      <Breadcrumbs items={crumbs} />

      {acknowledged && (
        <div className="flex items-start gap-3 rounded-lg border border-amber-500/30 bg-amber-500/5 p-4">
          <CircleCheck className="mt-0.5 h-5 w-5 shrink-0 text-amber-500" aria-hidden="true" />
          <div>
            <p className="font-medium text-amber-700 dark:text-amber-400">Drift acknowledged</p>
            {reason !== undefined && <p className="text-sm text-muted-foreground">{reason}</p>}
          </div>
        </div>
      )}

      {drift && !acknowledged && (
        <div className="rounded-lg border border-red-500/30 bg-red-500/5 p-4">
          <div className="flex items-start gap-3">
            <TriangleAlert className="mt-0.5 h-5 w-5 shrink-0 text-red-500" aria-hidden="true" />
            <div className="flex-1">
              <p className="font-medium text-red-700 dark:text-red-400">
                Unacknowledged drift — program changed without a Change Request
              </p>
              <p className="text-sm text-muted-foreground">Review the diff and confirm whether this change was intentional.</p>
            </div>
            {!formOpen && (
              <button
                type="button"
                className="shrink-0 rounded-md bg-red-600 px-3 py-1.5 text-sm text-white transition-colors hover:bg-red-700"
                onClick={page.openForm}
              >
                Mark as Intentional
              </button>
            )}
          </div>
          {formOpen && (
            <div className="mt-4 flex flex-col gap-2 border-t border-red-500/20 pt-4">
              <textarea
                ref={reasonField}
                rows={2}
                aria-label="Reason"
                value={reasonText}
                onChange={(event) => setReasonText(event.target.value)}
                placeholder="Explain why this change was intentional..."
                className="w-full rounded-md border border-input bg-background px-3 py-2 text-sm placeholder:text-muted-foreground focus:outline-none focus:ring-2 focus:ring-ring"
              />
              <div className="flex justify-end gap-2">
                <button
                  type="button"
                  className="rounded-md border border-border px-3 py-1.5 text-sm text-muted-foreground transition-colors hover:bg-accent hover:text-accent-foreground"
                  onClick={page.cancelForm}
                >
                  Cancel
                </button>
                <button
                  type="button"
                  disabled={!page.canAcknowledge}
                  className="rounded-md bg-amber-600 px-3 py-1.5 text-sm text-white transition-colors hover:bg-amber-700 disabled:opacity-50"
                  onClick={page.acknowledge}
                >
                  {saving ? "Saving..." : "Confirm Acknowledgement"}
                </button>
              </div>
            </div>
          )}
        </div>
      )}

      <div className="flex flex-col gap-1">
        <div className="flex min-w-0 items-center gap-3">
          <h1 ref={heading} tabIndex={-1} className="min-w-0 truncate text-2xl font-bold outline-none">{commit.message || "No message"}</h1>
          <CommitKindBadge kind={commit.kind} className="shrink-0 text-xs" />
        </div>
        <p className="text-sm text-muted-foreground">
          {version} · {formatRelativeTime(commit.committedAt)}
        </p>
      </div>

      <div className="flex items-center gap-2">
        {parent && (
          <Link
            to={`/commits/${commit.id}/compare?to=${encodeURIComponent(parent.id)}`}
            className="inline-flex items-center gap-1.5 rounded-md bg-primary px-3 py-1.5 text-sm text-primary-foreground transition-colors hover:bg-primary/90"
          >
            <GitCompareArrows className="h-4 w-4" aria-hidden="true" />
            Compare with Parent
          </Link>
        )}
        <button
          type="button"
          className="inline-flex items-center gap-1.5 rounded-md border border-border px-3 py-1.5 text-sm transition-colors hover:bg-accent hover:text-accent-foreground"
          onClick={page.openRestore}
        >
          <RotateCcw className="h-4 w-4" aria-hidden="true" />
          Restore
        </button>
      </div>

      <div className="grid grid-cols-1 gap-4 md:grid-cols-2">
        <Card title="Commit Info">
          <Fact icon={User} label="Author:">
            {commit.author?.displayName || "Unknown"}
          </Fact>
          <Fact icon={Calendar} label="Date:">
            {localDateTime(commit.committedAt)}
          </Fact>
          <Fact icon={Hash} label="Tree SHA:">
            {commit.treeSha ? <span className="font-mono text-xs">{commit.treeSha.slice(0, 16)}</span> : "—"}
          </Fact>
          {commit.reviewer && (
            <Fact icon={User} label="Reviewer:">
              {commit.reviewer.displayName || "Unknown"}
            </Fact>
          )}
        </Card>

        <Card title="Component & Device">
          <Fact icon={Cpu} label="Component:">
            {component?.name || "—"} ({component?.kind || "—"})
          </Fact>
          <Fact icon={HardDrive} label="Device:">
            {device?.vendor || "—"} {device?.model ?? ""}
          </Fact>
          <Fact icon={HardDrive} label="Machine:">
            {machine?.name || "—"} ({machine?.code || "—"})
          </Fact>
        </Card>

        {parent && (
          <Card title="Version Chain">
            <p>
              <Link to={`/commits/${parent.id}`} className="text-primary hover:underline">
                Parent: {versionLabel(parent.versionNo)}
              </Link>{" "}
              <span className="font-mono text-xs text-muted-foreground">({parent.treeSha?.slice(0, 12) || "—"})</span>
            </p>
          </Card>
        )}

        {commit.crCommits && commit.crCommits.length > 0 && (
          <Card title="Linked Change Requests">
            {commit.crCommits.map((link, index) => {
              const cr = link?.changeRequest;
              return (
                <div key={index} className="flex flex-wrap items-center gap-2">
                  <span className="font-medium">{linkedLabel(cr)}</span>
                  {cr?.title && <span className="text-muted-foreground">{cr.title}</span>}
                  {cr?.status && <span className="rounded bg-muted px-1.5 py-0.5 text-xs">{cr.status}</span>}
                </div>
              );
            })}
          </Card>
        )}

        {commit.signatures && commit.signatures.length > 0 && (
          <Card title="Signatures">
            {commit.signatures.map((signature, index) => (
              <div key={index} className="flex items-center gap-2">
                <span className="font-medium">{signature?.roleCode || "—"}</span>
                <span className="text-muted-foreground">{signature?.signedAt ? localDateTime(signature.signedAt) : "—"}</span>
              </div>
            ))}
          </Card>
        )}
      </div>

      {page.restoreOpen && (
        <RestoreDialog commitId={commit.id} machineId={machineId} onClose={page.closeRestore} onSuccess={page.restored} />
      )}
    </div>
  );
}
