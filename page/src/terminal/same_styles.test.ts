// @vitest-environment jsdom
import { expect, it } from "vitest";
import { keep_same_styles } from "./same_styles";

// Mutations a write makes to each style element's content.
async function writes(styles: HTMLStyleElement[], write: () => void): Promise<number[]> {
  const counts = styles.map(() => 0);
  const observers = styles.map((el, i) => {
    const o = new MutationObserver((records) => (counts[i] += records.length));
    o.observe(el, { childList: true, characterData: true, subtree: true });
    return o;
  });
  write();
  await Promise.resolve();
  observers.forEach((o) => o.disconnect());
  return counts;
}

it("leaves a style's text alone when the same text is written again, and takes a new one", async () => {
  const root = document.createElement("div");
  const size = document.createElement("style");
  size.textContent = ".rows span { width: 9px; }";
  const outside = document.createElement("style");
  outside.textContent = ".x {}";
  root.append(size);
  document.body.append(root, outside);
  keep_same_styles(root);

  expect(await writes([size, outside], () => {
    size.textContent = ".rows span { width: 9px; }";
    outside.textContent = ".x {}";
  })).toEqual([0, 1]);
  expect(size.textContent).toBe(".rows span { width: 9px; }");

  expect(await writes([size], () => (size.textContent = ".rows span { width: 8px; }"))).toEqual([1]);
  expect(size.textContent).toBe(".rows span { width: 8px; }");
  expect(size.sheet?.cssRules[0]?.cssText).toContain("8px");

  // One made later (another renderer) is kept from the next call on; a call
  // again changes nothing for the first.
  const later = document.createElement("style");
  later.textContent = ".later {}";
  root.append(later);
  keep_same_styles(root);
  keep_same_styles(root);
  expect(await writes([size, later], () => {
    size.textContent = ".rows span { width: 8px; }";
    later.textContent = ".later {}";
  })).toEqual([0, 0]);
  expect(await writes([later], () => (later.textContent = ""))).toEqual([1]);
  expect(later.textContent).toBe("");
});
