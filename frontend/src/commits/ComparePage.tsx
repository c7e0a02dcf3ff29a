import { useEffect, type ReactNode } from "react";
import { useParams, useSearchParams } from "react-router";
import { FilePen, Minus, Plus } from "lucide-react";
import { Breadcrumbs } from "../shared/Breadcrumbs";
import { rpcApi } from "../auth/rpcApi";
import { FileChangeRow } from "./compare/FileChangeRow";
import type { CompareResult } from "./compare/records";

function Notice({ children, tone = "text-muted-foreground" }: { children: ReactNode; tone?: string }) {
  return <div className={`flex h-64 items-center justify-center text-center ${tone}`}>{children}</div>;
}

function Counter({ count, icon, label, colours }: { count: number; icon: ReactNode; label: string; colours: string }) {
  if (!(count > 0)) return null;
  return (
    <span className={`inline-flex items-center gap-1 rounded-md px-2 py-1 text-sm font-medium ${colours}`}>
      {icon}
      {count} {label}
    </span>
  );
}

const ICON = "h-3.5 w-3.5";

function Comparison({ result }: { result: CompareResult }) {
  const files = result.files ?? [];
  const stats = result.stats ?? { added: 0, modified: 0, removed: 0 };
  return (
    <div className="flex flex-col gap-4">
      <Breadcrumbs items={[{ label: "Dashboard", to: "/dashboard" }, { label: "Compare" }]} />
      <div>
        <h1 className="text-2xl font-bold">Compare Commits</h1>
        <p className="mt-1 text-sm text-muted-foreground">
          <span className="font-mono">{result.fromTreeSha?.slice(0, 8)}</span>
          {" → "}
          <span className="font-mono">{result.toTreeSha?.slice(0, 8)}</span>
        </p>
      </div>
      <div className="flex flex-wrap items-center gap-2">
        <Counter count={stats.added} label="added" colours="bg-emerald-500/10 text-emerald-700 dark:text-emerald-400" icon={<Plus className={ICON} aria-hidden="true" />} />
        <Counter count={stats.modified} label="modified" colours="bg-blue-500/10 text-primary dark:text-blue-400" icon={<FilePen className={ICON} aria-hidden="true" />} />
        <Counter count={stats.removed} label="removed" colours="bg-red-500/10 text-red-700 dark:text-red-400" icon={<Minus className={ICON} aria-hidden="true" />} />
        {files.length === 0 && <span className="text-sm text-muted-foreground">No differences found</span>}
      </div>
      <div className="flex flex-col gap-2">
        {files.map((change) => (
          <FileChangeRow key={change.path} change={change} />
        ))}
      </div>
    </div>
  );
}

/** Two commits file by file: from the `to` commit (older) to the route's commit (newer). */
export function ComparePage() {
  const { id = "" } = useParams();
  const [search] = useSearchParams();
  const to = search.get("to") ?? "";

  useEffect(() => {
    document.title = "Compare — quillBrace";
  }, []);

  const compare = rpcApi.commit.compare.useQuery({ fromId: to, toId: id }, { enabled: to !== "" && id !== "" });

  if (to === "") return <Notice>Missing comparison target. Add ?to=commitId to the URL.</Notice>;
  if (compare.isLoading) return <Notice>Computing diff...</Notice>;
  if (compare.error) return <Notice tone="text-destructive">{compare.error.message}</Notice>;
  if (!compare.data) return <Notice>No diff data available</Notice>;
  return <Comparison result={compare.data} />;
}
