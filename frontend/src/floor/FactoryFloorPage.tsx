import { useEffect } from "react";

// Placeholder until the factory floor is built: its title only.
export function FactoryFloorPage() {
  useEffect(() => {
    document.title = "Factory Floor — quillBrace";
  }, []);
  return <h1 className="text-2xl font-bold">Factory Floor</h1>;
}
