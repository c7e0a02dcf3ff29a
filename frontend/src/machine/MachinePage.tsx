import { Breadcrumbs } from "../app/Breadcrumbs";

// Placeholder until the machine page is built: its title and trail only.
export function MachinePage() {
  return (
    <div className="flex flex-col gap-4">
      <Breadcrumbs items={[{ label: "Factory Floor", to: "/dashboard" }, { label: "Machine" }]} />
      <h1 className="text-2xl font-bold">Machine</h1>
    </div>
  );
}
