// The demo sign-in accounts are one list of e-mail addresses, QB_DEMO_USERS, separated by
// commas. The server makes an account for each; the page's build lists the same addresses on
// the sign-in page. Both read the list through this function, so neither can take a list
// the other reads differently.

/** The demo accounts, in list order: operator, reviewer, admin. */
export const MAX_DEMO_USERS = 3;

export function parseDemoUsers(raw: string | undefined): string[] {
  const addresses = (raw ?? "").split(",").map((s) => s.trim()).filter((s) => s !== "");
  const seen = new Set<string>();
  for (const address of addresses) {
    if (!/^[^\s@]+@[^\s@]+$/.test(address)) throw new Error(`QB_DEMO_USERS: ${JSON.stringify(address)} is not an e-mail address`);
    // Sign-in matches addresses in any letter case.
    const key = address.toLowerCase();
    if (seen.has(key)) throw new Error(`QB_DEMO_USERS names ${address} twice`);
    seen.add(key);
  }
  if (addresses.length > MAX_DEMO_USERS) {
    throw new Error(`QB_DEMO_USERS names ${addresses.length} addresses; the demo has ${MAX_DEMO_USERS} accounts (operator, reviewer, admin)`);
  }
  return addresses;
}
