import { fileURLToPath } from "node:url";
import { defineConfig, type Plugin } from "vite";

// The page's modules. The command, core, primitives and terminal-emulator
// modules are loaded up front; updates and agent usage are preloaded but
// entered lazily; the code view, usage renderer and diagnostics view load
// on first use (they are only reached through dynamic imports).
// Components (.tsx) and the start-up entry stay in the entry module with
// React's DOM renderer.
const CHUNKS: [string, RegExp][] = [
  [
    "command",
    /\/src\/(ipc|state|host|toasts|settings|stores)\/[^/]*\.ts$|\/src\/app\/(plugins|slots)\.ts$|\/node_modules\/(zustand|react|use-sync-external-store)\//,
  ],
  ["updates", /\/src\/(updates\/|lazy\/updates)/],
  ["agent-usage", /\/src\/(agent_usage\/|lazy\/agent_usage)/],
  ["terminal", /\/node_modules\/@xterm\/(xterm|addon-fit)\//],
  ["primitives", /\/node_modules\/(lucide-react|roughjs)\/|\/src\/ui\/[^/]*\.ts$/],
  [
    "core",
    /\/node_modules\/@xterm\/addon-|\/src\/(layout|session|terminal|status|themes|shortcuts|keys|palette|clipboard|snippets|explorer)\/[^/]*\.ts$|\/src\/boot\/(?!entry)[^/]*\.ts$|\/src\/lazy\/session\.ts$/,
  ],
];

const PRELOADED_LAZY = ["updates", "agent-usage"];

function chunk_of(id: string): string | undefined {
  return CHUNKS.find(([, re]) => re.test(id))?.[0];
}

// Modules entered through dynamic imports but wanted at start: add their
// preload links to index.html.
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
        return chunks.map((c) => ({
          tag: "link",
          attrs: { rel: "modulepreload", crossorigin: true, href: `/${c.fileName}` },
          injectTo: "head" as const,
        }));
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
