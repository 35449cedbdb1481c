// Summary of navigation-to-ready times in milliseconds.
export function readySummary(times) {
  const sorted = [...times].sort((a, b) => a - b);
  const pick = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  return {
    runs: sorted.length,
    readyMs: {
      median: +pick(0.5).toFixed(1),
      p90: +pick(0.9).toFixed(1),
      min: +sorted[0].toFixed(1),
      max: +sorted.at(-1).toFixed(1),
    },
  };
}
