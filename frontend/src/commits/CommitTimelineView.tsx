import type { CSSProperties } from "react";
import { Link } from "react-router";
import { Eye, TriangleAlert } from "lucide-react";
import type { CommitListProps } from "./CommitTableView";
import { commitKindStyle, commitLaneColor, DRIFT_KIND, formatRelativeTime, versionLabel } from "./vocabulary";

export function CommitTimelineView({ commits, laneMap }: CommitListProps) {
  return (
    <ol className="relative flex flex-col gap-3">
      {/* The spine runs through the centres of the 40-pixel nodes. */}
      <span className="absolute bottom-0 left-5 top-0 w-px bg-border" aria-hidden="true" />
      {commits.map((commit, index) => {
        const style = commitKindStyle(commit.kind);
        const Icon = style.icon;
        const drift = commit.kind === DRIFT_KIND;
        const node = drift
          ? "border-red-400 text-red-400"
          : index === 0
            ? "border-primary text-primary"
            : "border-muted text-muted-foreground";
        return (
          <li key={commit.id} className="relative">
            <Link to={`/commits/${commit.id}`} className="flex items-start gap-3">
              <span
                className={`relative z-10 flex h-10 w-10 shrink-0 items-center justify-center rounded-full border-2 bg-background ${node}`}
              >
                <Icon className="h-4 w-4" aria-hidden="true" />
              </span>
              <div
                className={`flex min-w-0 flex-1 items-start justify-between gap-3 rounded-lg border px-4 py-3 transition-colors ${
                  drift ? "border-red-500/30 bg-red-500/5" : "border-foreground hover:bg-muted/50"
                }`}
              >
                <div className="min-w-0 flex-1">
                  <div className="flex flex-wrap items-baseline gap-x-2">
                    <span className="font-semibold">{versionLabel(commit.versionNo)}</span>
                    <span className="text-sm text-muted-foreground">— {commit.author?.displayName || "Unknown"}</span>
                    <span className={`text-[10px] ${style.text}`}>{style.label}</span>
                  </div>
                  <p className="truncate text-sm text-muted-foreground">{commit.message || "No message"}</p>
                  <p className="text-[10px] text-muted-foreground">
                    {/* Darkened in the light theme, where the lane colours themselves do not read on white. */}
                    <span
                      className="[color:color-mix(in_oklab,var(--lane)_65%,black)] dark:[color:var(--lane)]"
                      style={{ "--lane": commitLaneColor(commit, laneMap) } as CSSProperties}
                    >
                      {commit.component?.name || "—"}
                    </span>
                    {" • "}
                    {formatRelativeTime(commit.committedAt)}
                  </p>
                </div>
                <div className="flex shrink-0 items-center gap-3 text-xs">
                  {drift && (
                    <span className="inline-flex items-center gap-1 text-red-700 dark:text-red-400">
                      <TriangleAlert className="h-3 w-3" aria-hidden="true" />
                      Flagged
                    </span>
                  )}
                  {commit.reviewer && (
                    <span className="inline-flex items-center gap-1 text-yellow-700 dark:text-yellow-400">
                      <Eye className="h-3 w-3" aria-hidden="true" />
                      Review
                    </span>
                  )}
                </div>
              </div>
            </Link>
          </li>
        );
      })}
    </ol>
  );
}
