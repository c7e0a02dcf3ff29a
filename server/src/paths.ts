// Rules for the relative file paths that uploads and check-ins carry. A path
// only ever names an entry of a tree; it never reaches the file system, but a
// tree must not hold names that would escape a folder once written out.

export const MAX_PATH_LENGTH = 1024;

/** The reason a relative path is refused, or null when it is acceptable. */
export function relativePathProblem(path: string): string | null {
  if (path.length === 0) return "File path is empty";
  if (path.length > MAX_PATH_LENGTH) return `File path is longer than ${MAX_PATH_LENGTH} characters`;
  if (path.includes("\0")) return `File path contains a NUL character: ${JSON.stringify(path)}`;
  if (hasControlCharacter(path)) return `File path contains a control character: ${JSON.stringify(path)}`;
  if (path.includes("\\")) return `File path contains a backslash: ${JSON.stringify(path)}`;
  if (path.startsWith("/") || /^[A-Za-z]:/.test(path)) {
    return `File path is absolute: ${JSON.stringify(path)}`;
  }
  const segments = path.split("/");
  if (segments.includes("..")) return `File path contains "..": ${JSON.stringify(path)}`;
  if (segments.some((s) => s === "" || s === ".")) {
    return `File path has an empty or "." segment: ${JSON.stringify(path)}`;
  }
  return null;
}

/** The first duplicate among the paths, or null. */
export function firstDuplicate(paths: readonly string[]): string | null {
  const seen = new Set<string>();
  for (const p of paths) {
    if (seen.has(p)) return p;
    seen.add(p);
  }
  return null;
}

// C0 and C1 controls and DEL: a name with one would show differently from what was stored.
function hasControlCharacter(text: string): boolean {
  for (let i = 0; i < text.length; i++) {
    const unit = text.charCodeAt(i);
    if (unit < 0x20 || (unit >= 0x7f && unit <= 0x9f)) return true;
  }
  return false;
}
