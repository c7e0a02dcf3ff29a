import { Breadcrumbs } from "../app/Breadcrumbs";

// Placeholder until the commit page is built: its title and trail only.
export function CommitPage() {
  return (
    <div className="flex flex-col gap-4">
      <Breadcrumbs items={[{ label: "Factory Floor", to: "/dashboard" }, { label: "Commit" }]} />
      <h1 className="text-2xl font-bold">Commit</h1>
    </div>
  );
}
