// The bare view's side of the start-up benchmark: the same xterm.js in a bare
// web view with no host, drawing a prompt on the marker colour as soon as its
// page runs. What any program showing this terminal in WebKitGTK pays before
// its first prompt: the web process's start, the page's load and one frame.
(() => {
  const term = new Terminal({ cols: 100, rows: 20, fontFamily: "DejaVu Sans Mono", fontSize: 15 });
  term.open(document.getElementById("t"));
  term.write("\x1b[48;5;201m          \x1b[0m ");
})();
