// The bare view's side of the key to pixels benchmark: the same xterm.js in
// a bare web view, echoing what is typed into itself, with no host.
(() => {
  const term = new Terminal({ cols: 100, rows: 20, fontFamily: "DejaVu Sans Mono", fontSize: 15 });
  term.open(document.getElementById("t"));
  // Ctrl+U clears the line, as the shell does.
  term.onData((d) => term.write(d === "\x15" ? "\r\x1b[K$ " : d));
  term.write("$ ");
  term.focus();
})();
