// Medians and spreads of figures taken in interleaved rounds.
export const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];

export const spread = (v) => {
  const s = [...v].sort((a, b) => a - b);
  return `${s[0].toFixed(2)}..${s[s.length - 1].toFixed(2)}`;
};

// "p50 1.23 (spread 1.10..1.40 over 3 interleaved rounds)"
export const ratioText = (ratios) =>
  `p50 ${median(ratios).toFixed(2)} (spread ${spread(ratios)} over ${ratios.length} interleaved rounds)`;
