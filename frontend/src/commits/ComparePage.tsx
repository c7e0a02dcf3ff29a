import { useEffect } from "react";
import { Breadcrumbs } from "../app/Breadcrumbs";

// Placeholder until the compare page is built: its title and trail only.
export function ComparePage() {
  useEffect(() => {
    document.title = "Compare — quillBrace";
  }, []);
  return (
    <div className="flex flex-col gap-4">
      <Breadcrumbs items={[{ label: "Dashboard", to: "/dashboard" }, { label: "Compare" }]} />
      <h1 className="text-2xl font-bold">Compare</h1>
    </div>
  );
}
