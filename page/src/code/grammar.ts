// Grammars by file-name key, each module loaded the first time it is needed.
import { StreamLanguage, type LanguageSupport, type StreamParser } from "@codemirror/language";
import type { Extension } from "@codemirror/state";

type Loader = () => Promise<StreamParser<unknown>>;

const stream = (load: () => Promise<unknown>): Loader => load as Loader;

const LOADERS = new Map<string, Loader>();
function on(keys: string[], loader: Loader): void {
  for (const k of keys) LOADERS.set(k, loader);
}
on(["ts", "mts", "cts", "tsx"], stream(() => import("@codemirror/legacy-modes/mode/javascript").then((m) => m.typescript)));
on(["js", "mjs", "cjs", "jsx"], stream(() => import("@codemirror/legacy-modes/mode/javascript").then((m) => m.javascript)));
on(["json", "jsonc", "json5"], stream(() => import("@codemirror/legacy-modes/mode/javascript").then((m) => m.json)));
on(["css"], stream(() => import("@codemirror/legacy-modes/mode/css").then((m) => m.css)));
on(["scss"], stream(() => import("@codemirror/legacy-modes/mode/css").then((m) => m.sCSS)));
on(["less"], stream(() => import("@codemirror/legacy-modes/mode/css").then((m) => m.less)));
on(["html", "htm", "vue", "svelte", "astro"], stream(() => import("@codemirror/legacy-modes/mode/xml").then((m) => m.html)));
on(["xml", "svg", "csproj", "props", "xaml", "plist"], stream(() => import("@codemirror/legacy-modes/mode/xml").then((m) => m.xml)));
on(["py", "pyi"], stream(() => import("@codemirror/legacy-modes/mode/python").then((m) => m.python)));
on(["rs"], stream(() => import("@codemirror/legacy-modes/mode/rust").then((m) => m.rust)));
on(["go"], stream(() => import("@codemirror/legacy-modes/mode/go").then((m) => m.go)));
on(["java", "kt", "kts", "cs"], stream(() => import("@codemirror/legacy-modes/mode/clike").then((m) => m.java)));
on(["c", "h", "cpp", "cc", "cxx", "hpp", "hh"], stream(() => import("@codemirror/legacy-modes/mode/clike").then((m) => m.cpp)));
on(["yml", "yaml"], stream(() => import("@codemirror/legacy-modes/mode/yaml").then((m) => m.yaml)));
on(["sql"], stream(() => import("@codemirror/legacy-modes/mode/sql").then((m) => m.standardSQL)));
on(["sh", "bash", "zsh", "env"], stream(() => import("@codemirror/legacy-modes/mode/shell").then((m) => m.shell)));
on(["ps1", "psm1", "psd1"], stream(() => import("@codemirror/legacy-modes/mode/powershell").then((m) => m.powerShell)));
on(["toml"], stream(() => import("@codemirror/legacy-modes/mode/toml").then((m) => m.toml)));
on(["dockerfile"], stream(() => import("@codemirror/legacy-modes/mode/dockerfile").then((m) => m.dockerFile)));
on(["lua"], stream(() => import("@codemirror/legacy-modes/mode/lua").then((m) => m.lua)));
on(["rb"], stream(() => import("@codemirror/legacy-modes/mode/ruby").then((m) => m.ruby)));
on(["swift"], stream(() => import("@codemirror/legacy-modes/mode/swift").then((m) => m.swift)));

const loaded = new Map<string, Extension>();

export async function load_grammar(key: string): Promise<Extension | LanguageSupport | null> {
  const loader = LOADERS.get(key);
  if (!loader) return null;
  const hit = loaded.get(key);
  if (hit) return hit;
  const ext = StreamLanguage.define(await loader());
  loaded.set(key, ext);
  return ext;
}
