// What the page loads before its first frame: index.html's entry script and
// module preloads, with every module they import statically, as against all
// the scripts of the build (the rest loads later through import()).
//
//   node scripts/first_load.mjs [dist folder]   prints the figure
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";

// Static imports of a built module: `import ... from "./x.js"` and bare
// `import "./x.js"`, as the bundler writes them (dynamic import() calls are
// left out).
function static_imports(code) {
  const found = [];
  for (const m of code.matchAll(/(?:^|[;\n}])\s*import\s*(?:[\w$*{},\s]*?from\s*)?["']\.\/([^"']+\.js)["']/g)) found.push(m[1]);
  return found;
}

export function first_load(dist) {
  const assets = join(dist, "assets");
  const html = readFileSync(join(dist, "index.html"), "utf8");
  const start = [...html.matchAll(/(?:src|href)="\/assets\/([^"]+\.js)"/g)].map((m) => m[1]);
  const files = new Set();
  const queue = [...start];
  while (queue.length) {
    const name = queue.pop();
    if (files.has(name)) continue;
    files.add(name);
    queue.push(...static_imports(readFileSync(join(assets, name), "utf8")));
  }
  const size = (name) => statSync(join(assets, name)).size;
  const scripts = readdirSync(assets).filter((n) => n.endsWith(".js"));
  return {
    files: [...files].sort(),
    bytes: [...files].reduce((n, f) => n + size(f), 0),
    all_bytes: scripts.reduce((n, f) => n + size(f), 0),
  };
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const dist = process.argv[2] ?? join(fileURLToPath(new URL(".", import.meta.url)), "..", "dist");
  const { files, bytes, all_bytes } = first_load(dist);
  const kb = (n) => (n / 1024).toFixed(0);
  console.log(
    `page scripts before the first frame: ${kb(bytes)} KiB in ${files.length} files, of ${kb(all_bytes)} KiB in the build (${((bytes / all_bytes) * 100).toFixed(0)}%)`,
  );
}
