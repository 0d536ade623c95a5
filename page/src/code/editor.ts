// The code view's CodeMirror setup: one editor, one state per tab, the agent
// line highlight and the theme's colours.
import { defaultKeymap, history, historyKeymap, indentLess, indentMore } from "@codemirror/commands";
import { bracketMatching, foldGutter, foldKeymap, HighlightStyle, indentOnInput, syntaxHighlighting } from "@codemirror/language";
import { highlightSelectionMatches, searchKeymap } from "@codemirror/search";
import { EditorState, StateEffect, StateField, Transaction, type Extension } from "@codemirror/state";
import {
  Decoration,
  drawSelection,
  EditorView,
  highlightActiveLine,
  highlightActiveLineGutter,
  keymap,
  lineNumbers,
  type DecorationSet,
} from "@codemirror/view";
import { tags as t } from "@lezer/highlight";
import { disk_splice, type LineBreak } from "./logic";

export const AGENT_LINE_MAX = 400;

const addAgentLines = StateEffect.define<{ from: number; to: number }>();
const clearAgentLines = StateEffect.define<null>();

const agentLine = Decoration.line({ class: "cm-agent-line" });

const agentLines = StateField.define<DecorationSet>({
  create: () => Decoration.none,
  update(deco, tr) {
    deco = deco.map(tr.changes);
    for (const e of tr.effects) {
      if (e.is(clearAgentLines)) deco = Decoration.none;
      if (e.is(addAgentLines)) {
        const doc = tr.state.doc;
        const first = doc.lineAt(e.value.from).number;
        const last = Math.min(doc.lineAt(e.value.to).number, first + AGENT_LINE_MAX - 1);
        const ranges = [];
        for (let n = first; n <= last; n++) ranges.push(agentLine.range(doc.line(n).from));
        deco = deco.update({ add: ranges, sort: true });
      }
    }
    return deco;
  },
  provide: (f) => EditorView.decorations.from(f),
});

// The file's new text as one change from outside the editor, out of the undo
// history, its lines lit; null when the text is the same. The splice is found
// on the documents' lines, where a line break counts as one position.
export function disk_transaction(state: EditorState, text: string) {
  const next = state.toText(text);
  const s = disk_splice(state.doc.toString(), next.toString());
  if (!s) return null;
  return state.update({
    changes: { from: s.from, to: s.to, insert: next.slice(s.from, s.from + s.insert.length) },
    effects: addAgentLines.of({ from: s.from, to: s.from + s.insert.length }),
    annotations: [Transaction.remote.of(true), Transaction.addToHistory.of(false)],
  });
}

export function clear_agent_lines(view: EditorView): void {
  view.dispatch({ effects: clearAgentLines.of(null) });
}

export function agent_line_count(state: EditorState): number {
  let n = 0;
  state.field(agentLines, false)?.between(0, state.doc.length, () => {
    n++;
  });
  return n;
}

// Colours from the theme's variables: the highlight colours and the text,
// gutters and selection on the terminal's background, readable in every
// theme.
const style = HighlightStyle.define([
  { tag: [t.keyword, t.controlKeyword, t.moduleKeyword, t.operatorKeyword, t.definitionKeyword, t.modifier], color: "var(--syn-keyword)" },
  { tag: [t.string, t.special(t.string), t.regexp], color: "var(--syn-string)" },
  { tag: [t.number, t.bool, t.null, t.atom], color: "var(--syn-number)" },
  { tag: [t.comment, t.lineComment, t.blockComment], color: "var(--syn-comment)", fontStyle: "italic" },
  { tag: [t.function(t.variableName), t.function(t.propertyName)], color: "var(--syn-function)" },
  { tag: [t.definition(t.variableName), t.definition(t.propertyName)], color: "var(--syn-definition)" },
  { tag: [t.typeName, t.className, t.namespace], color: "var(--syn-type)" },
  { tag: [t.propertyName, t.attributeName], color: "var(--syn-property)" },
  { tag: t.tagName, color: "var(--syn-tag)" },
  { tag: [t.operator, t.punctuation, t.bracket], color: "var(--syn-operator)" },
  { tag: t.heading, color: "var(--syn-function)", fontWeight: "600" },
  { tag: [t.link, t.url], color: "var(--syn-property)", textDecoration: "underline" },
  { tag: t.emphasis, fontStyle: "italic" },
  { tag: t.strong, fontWeight: "700" },
  { tag: [t.meta, t.annotation, t.processingInstruction], color: "var(--syn-meta)" },
  { tag: t.invalid, color: "var(--syn-invalid)" },
]);

// The search panel is part of the chrome, dark in every theme.
const theme = EditorView.theme(
  {
    "&": { height: "100%", fontSize: "12.5px", backgroundColor: "var(--term-bg)", color: "var(--term-fg)" },
    ".cm-scroller": { fontFamily: "var(--mono)", lineHeight: "1.6" },
    ".cm-content": { caretColor: "var(--accent)", padding: "8px 0" },
    ".cm-gutters": { backgroundColor: "var(--term-bg)", color: "var(--term-fg-3)", border: "none", paddingLeft: "6px" },
    ".cm-lineNumbers .cm-gutterElement": { padding: "0 10px 0 6px", minWidth: "32px" },
    ".cm-activeLine": { backgroundColor: "var(--term-line)" },
    ".cm-activeLineGutter": { backgroundColor: "transparent", color: "var(--term-fg-2)" },
    "&.cm-focused .cm-cursor": { borderLeftWidth: "2px", borderLeftColor: "var(--accent)" },
    "&.cm-focused > .cm-scroller > .cm-selectionLayer .cm-selectionBackground, .cm-selectionBackground": {
      backgroundColor: "var(--term-selection)",
    },
    ".cm-selectionMatch": { backgroundColor: "rgba(143,151,255,0.12)" },
    "&.cm-focused .cm-matchingBracket": { backgroundColor: "rgba(143,151,255,0.18)", outline: "none" },
    ".cm-searchMatch": { backgroundColor: "rgba(245,165,36,0.25)" },
    ".cm-searchMatch.cm-searchMatch-selected": { backgroundColor: "rgba(245,165,36,0.45)" },
    ".cm-panels": { backgroundColor: "var(--bg-elev)", color: "var(--fg)", borderTop: "1px solid var(--line-2)" },
    ".cm-panel input, .cm-panel button": { fontSize: "12px", borderRadius: "6px" },
    ".cm-agent-line": { backgroundColor: "rgba(62,207,142,0.13)", transition: "background-color 1.2s" },
  },
  { dark: true },
);

export interface EditorHooks {
  save(): void;
  // A change typed in the editor (not one from disk).
  edited(): void;
  cursor(text: string): void;
}

export function base_extensions(hooks: EditorHooks): Extension[] {
  return [
    lineNumbers(),
    foldGutter(),
    highlightActiveLineGutter(),
    history(),
    drawSelection(),
    indentOnInput(),
    bracketMatching(),
    highlightActiveLine(),
    highlightSelectionMatches(),
    EditorState.tabSize.of(2),
    keymap.of([
      {
        key: "Mod-s",
        preventDefault: true,
        run: () => {
          hooks.save();
          return true;
        },
      },
      { key: "Tab", run: indentMore },
      { key: "Shift-Tab", run: indentLess },
      ...defaultKeymap,
      ...historyKeymap,
      ...searchKeymap,
      ...foldKeymap,
    ]),
    theme,
    syntaxHighlighting(style),
    agentLines,
    // Pasted lines take the file's own line break.
    EditorView.clipboardInputFilter.of((text, state) => text.replace(/\r\n?|\n/g, state.lineBreak)),
    EditorView.updateListener.of((u) => {
      if (u.docChanged && u.transactions.some((tr) => tr.docChanged && !tr.annotation(Transaction.remote))) hooks.edited();
      if (u.selectionSet && u.transactions.some((tr) => tr.isUserEvent("select") || tr.isUserEvent("input") || tr.isUserEvent("delete"))) {
        const head = u.state.selection.main.head;
        const line = u.state.doc.lineAt(head);
        hooks.cursor(`Ln ${line.number}, Col ${head - line.from + 1}`);
      }
    }),
  ];
}

// Lines split only at the file's own line break and joined with it again, so
// the document's text is the file's text exactly, whatever endings it mixes.
export function make_state(
  text: string,
  extensions: Extension[],
  grammar: Extension | null,
  readOnly: boolean,
  lineBreak: LineBreak = "\n",
): EditorState {
  return EditorState.create({
    doc: text,
    extensions: [extensions, grammar ?? [], EditorState.lineSeparator.of(lineBreak), readOnly ? EditorState.readOnly.of(true) : []],
  });
}

export { EditorView, EditorState };
