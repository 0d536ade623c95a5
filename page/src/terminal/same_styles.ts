// xterm.js's DOM renderer writes its size rules into a <style> of its own at
// every resize, the same text as before while the cell size holds. WebKit
// then restyles and redraws the whole page, which made every side panel that
// opens or closes (and so narrows or widens the terminals) stall the window
// for a frame or two. Writing a <style> the text it already holds is skipped.
const text = Object.getOwnPropertyDescriptor(Node.prototype, "textContent")!;
const kept = new WeakSet<Element>();

export function keep_same_styles(root: ParentNode): void {
  for (const el of root.querySelectorAll("style")) {
    if (kept.has(el)) continue;
    kept.add(el);
    Object.defineProperty(el, "textContent", {
      configurable: true,
      get(this: Node) {
        return text.get!.call(this);
      },
      set(this: Node, value: string | null) {
        if (text.get!.call(this) !== (value ?? "")) text.set!.call(this, value);
      },
    });
  }
}
