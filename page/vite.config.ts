import { fileURLToPath } from "node:url";
import { defineConfig, type Plugin } from "vite";

// The page's modules. The command, core and primitives modules are loaded
// up front with the entry (React's DOM renderer and the components of the
// first frame); updates and agent usage are preloaded but entered lazily.
// The terminal emulator loads right after the first frame, its WebGL
// renderer only where used; views that the first frame does not show, the
// code view, usage renderer and diagnostics view load on first use (they are
// only reached through dynamic imports). An up-front chunk imports only from
// those before it (command, primitives, core): the page ids the settings make
// go with the command module, the overlays' keyboard hook with the core.
const CHUNKS: [string, RegExp][] = [
  [
    "command",
    /\/src\/(ipc|state|host|toasts|settings|stores)\/[^/]*\.ts$|\/src\/registry\/(plugins|slots)\.ts$|\/src\/layout\/ids\.ts$|\/node_modules\/(zustand|react|use-sync-external-store)\//,
  ],
  ["updates", /\/src\/updates\//],
  ["agent-usage", /\/src\/agent_usage\//],
  [
    "terminal",
    /\/node_modules\/@xterm\/(xterm|addon-(fit|search|unicode11|web-links|image))\/.*\.m?js$|\/src\/terminal\/lazy\/terminal_engine\.ts$/,
  ],
  ["webgl", /\/node_modules\/@xterm\/addon-webgl\/|\/src\/terminal\/lazy\/webgl\.ts$/],
  ["primitives", /\/node_modules\/(lucide-react|roughjs)\/|\/src\/ui\/(?!layer\.)[^/]*\.ts$/],
  [
    "core",
    /\/src\/(layout|work_area|session|terminal|status|themes|shortcuts|keys|palette|clipboard|snippets|explorer)\/[^/]*\.ts$|\/src\/boot\/(?!entry)[^/]*\.ts$|\/src\/app\/layout_module\.ts$|\/src\/ui\/layer\.ts$/,
  ],
];

const PRELOADED_LAZY = ["updates", "agent-usage"];

// The Latin faces of the UI and terminal fonts load with the page: the first
// frame is laid out in them at once instead of in a stand-in per size while
// they load, which took a third of its layout.
const PRELOADED_FONTS = /(^|\/)(inter|jetbrains-mono)-latin-wght-normal-[^/]*\.woff2$/;

// Chunks loaded with the entry.
const UP_FRONT = ["command", "primitives", "core"];

type ModuleInfoOf = (id: string) => { isEntry: boolean; importers: readonly string[] } | null;

// Whether the entry reaches a module through static imports alone. An
// up-front chunk takes only those: a module that only a lazy view imports
// goes with that view.
function static_from_entry(id: string, info: ModuleInfoOf, memo: Map<string, boolean>): boolean {
  const known = memo.get(id);
  if (known !== undefined) return known;
  memo.set(id, false);
  const m = info(id);
  const found = !!m && (m.isEntry || m.importers.some((i) => static_from_entry(i, info, memo)));
  memo.set(id, found);
  return found;
}

const reached = new Map<string, boolean>();

function chunk_of(id: string, { getModuleInfo }: { getModuleInfo: ModuleInfoOf }): string | undefined {
  const name = CHUNKS.find(([, re]) => re.test(id))?.[0];
  if (name && UP_FRONT.includes(name) && !static_from_entry(id, getModuleInfo, reached)) return undefined;
  return name;
}

// Modules entered through dynamic imports but wanted at start, and the
// fonts: add their preload links to index.html.
function preload_lazy(): Plugin {
  return {
    name: "corvane-preload-lazy",
    apply: "build",
    transformIndexHtml: {
      order: "post",
      handler(_html, ctx) {
        const chunks = Object.values(ctx.bundle ?? {}).filter(
          (c) => c.type === "chunk" && PRELOADED_LAZY.includes(c.name ?? ""),
        );
        const fonts = Object.values(ctx.bundle ?? {}).filter((a) => a.type === "asset" && PRELOADED_FONTS.test(a.fileName));
        return [
          ...fonts.map((a) => ({
            tag: "link",
            attrs: { rel: "preload", as: "font", type: "font/woff2", crossorigin: true, href: `/${a.fileName}` },
            injectTo: "head" as const,
          })),
          ...chunks.map((c) => ({
            tag: "link",
            attrs: { rel: "modulepreload", crossorigin: true, href: `/${c.fileName}` },
            injectTo: "head" as const,
          })),
        ];
      },
    },
  };
}

// The dashboards' terminal renderer imports Node built-ins; the page gets
// small stand-ins (tests run under Node and keep the real ones).
const SHIMS = "/src/ink_term/shims/";
const node_shims = process.env.VITEST
  ? []
  : [
      { find: /^(node:)?process$/, replacement: `${SHIMS}process.ts` },
      { find: /^(node:)?events$/, replacement: `${SHIMS}events.ts` },
      { find: /^(node:)?stream$/, replacement: `${SHIMS}stream.ts` },
      { find: /^(node:)?buffer$/, replacement: `${SHIMS}buffer.ts` },
      { find: /^(node:)?(tty|fs|os|child_process|module|assert)$/, replacement: `${SHIMS}empty.ts` },
    ];

// The page is embedded into the host and served from corvane://localhost.
// No inline scripts: the security policy allows only hashed scripts.
export default defineConfig({
  base: "/",
  esbuild: { jsx: "automatic" },
  plugins: [preload_lazy()],
  resolve: { alias: node_shims.map((a) => ({ ...a, replacement: fileURLToPath(new URL(`.${a.replacement}`, import.meta.url)) })) },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    target: "es2022",
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    rollupOptions: {
      output: {
        manualChunks: chunk_of,
      },
      // Chunks that import each other round in a circle load in an order
      // that leaves one's exports unset while the other runs: a build error.
      onwarn(warning, warn) {
        if (warning.code === "CIRCULAR_CHUNK") throw new Error(warning.message);
        warn(warning);
      },
    },
  },
  test: {
    environment: "node",
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
    // Component tests render in jsdom; on a two-core machine that also builds
    // the host, the first render of a dialog can take seconds.
    testTimeout: 30_000,
  },
});
