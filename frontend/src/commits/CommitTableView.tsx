import { Link } from "react-router";
import { commitKindStyle, commitLaneColor, DRIFT_KIND, formatRelativeTime, versionLabel, type Commit } from "./vocabulary";

export interface CommitListProps {
  commits: readonly Commit[];
  laneMap: Map<string, number>;
}

export function CommitKindBadge({ kind, className = "" }: { kind: Commit["kind"]; className?: string }) {
  const style = commitKindStyle(kind);
  const Icon = style.icon;
  return (
    <span className={`inline-flex items-center gap-1 whitespace-nowrap rounded-full px-2 py-0.5 ${style.badge} ${style.text} ${className}`}>
      <Icon className="h-3 w-3 shrink-0" aria-hidden="true" />
      {style.label}
    </span>
  );
}

export function CommitTableView({ commits, laneMap }: CommitListProps) {
  return (
    // In a narrow window the table scrolls sideways, a line a row, rather than cut its last columns.
    <div className="w-full overflow-x-auto rounded-lg border border-border">
      <table className="w-full text-sm">
        <thead className="bg-muted/50 text-left text-xs text-muted-foreground">
          <tr>
            <th className="w-20 px-3 py-2 font-medium">Ver</th>
            <th className="px-3 py-2 font-medium">Message</th>
            <th className="px-3 py-2 font-medium">Component</th>
            <th className="px-3 py-2 font-medium">Author</th>
            <th className="px-3 py-2 font-medium">Kind</th>
            <th className="px-3 py-2 text-right font-medium">Date</th>
          </tr>
        </thead>
        <tbody>
          {commits.map((commit) => {
            const to = `/commits/${commit.id}`;
            return (
              <tr
                key={commit.id}
                className={`border-t border-border transition-colors hover:bg-muted/30 ${
                  commit.kind === DRIFT_KIND ? "bg-red-500/5" : ""
                }`}
              >
                <td className="px-3 py-2">
                  <Link to={to} className="inline-flex items-center gap-1.5 font-mono text-xs text-primary hover:underline">
                    <span
                      className="h-2 w-2 shrink-0 rounded-full"
                      style={{ backgroundColor: commitLaneColor(commit, laneMap) }}
                      aria-hidden="true"
                    />
                    {versionLabel(commit.versionNo)}
                  </Link>
                </td>
                <td className="px-3 py-2">
                  <Link to={to} className="block max-w-[240px] truncate hover:text-primary hover:underline">
                    {commit.message || "No message"}
                  </Link>
                </td>
                <td className="whitespace-nowrap px-3 py-2">{commit.component?.name || "—"}</td>
                <td className="whitespace-nowrap px-3 py-2">{commit.author?.displayName || "Unknown"}</td>
                <td className="px-3 py-2">
                  <CommitKindBadge kind={commit.kind} className="text-[10px]" />
                </td>
                <td className="whitespace-nowrap px-3 py-2 text-right text-muted-foreground">
                  {formatRelativeTime(commit.committedAt)}
                </td>
              </tr>
            );
          })}
        </tbody>
      </table>
    </div>
  );
}
