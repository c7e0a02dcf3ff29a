const SQUARES = [
  [80, 80],
  [277, 80],
  [80, 277],
  [277, 277],
] as const;

/** The product's mark: a two-by-two grid of rounded squares, the same blue in both themes. */
export function BrandMark({ size = "3.5rem" }: { size?: string }) {
  return (
    <svg
      viewBox="0 0 512 512"
      style={{ width: size, height: size }}
      className="shrink-0"
      aria-hidden="true"
      focusable="false"
    >
      {SQUARES.map(([x, y]) => (
        <rect key={`${x}-${y}`} x={x} y={y} width={155} height={155} rx={24} fill="#3b82f6" />
      ))}
    </svg>
  );
}
