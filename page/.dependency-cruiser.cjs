// The page's layers, lowest first. A module imports only from its own layer
// or the layers below it; feature modules never import each other (they meet
// in `state` and the registry). Every folder under src/ is named here, so a
// new folder has to be given its place. Within a layer folders form no cycle
// either: among the domain folders status lies under layout, layout under
// session and settings, and those under keys.
const LAYERS = [
  // The channel to the host process.
  ["ipc", ["ipc"]],
  // The typed host API and the types it carries.
  ["host", ["host"]],
  // The store, its types and actions.
  ["state", ["state"]],
  // Where modules plug in functions, views and lazily loaded code.
  ["registry", ["registry"]],
  // Logic without React: layout tree and ops, session document, status
  // engine and rules, settings rules, keys, stores, themes, agents.
  ["domain", ["layout", "session", "status", "settings", "keys", "stores", "themes", "snippets", "agents", "explorer_menu"]],
  // Views several features draw with (and what they share of the models),
  // and the renderers of the dashboards.
  ["ui", ["ui", "toasts", "models", "ink_term", "usage_view", "diagnostics_view"]],
  // Feature modules.
  [
    "feature",
    [
      "terminal",
      "work_area",
      "frame",
      "sidebar",
      "overview",
      "launcher",
      "model_picker",
      "composer",
      "changes",
      "code",
      "clipboard",
      "dashboards",
      "agent_usage",
      "settings_dialog",
      "onboarding",
      "updates",
      "palette",
    ],
  ],
  // The shell that composes the features and starts the page.
  ["app", ["app", "boot"]],
];

// Test helpers, for tests only.
const TEST_HELPERS = "test";
const TESTS = "\\.test\\.tsx?$";

const folders = (list) => `^src/(${list.join("|")})/`;
const placed = [...LAYERS.flatMap(([, f]) => f), TEST_HELPERS];
const layer = (name) => LAYERS.find(([n]) => n === name)[1];
const features = layer("feature");
const no_react = ["ipc", "host", "state", "domain"].flatMap(layer);
const MAIN = "^src/main\\.tsx$";

const forbidden = [
  {
    name: "no-circular",
    comment: "Modules may not import each other round in a circle.",
    severity: "error",
    from: {},
    to: { circular: true },
  },
  {
    name: "no-folder-cycle",
    comment: "Folders may not import each other round in a circle, even when no module does.",
    severity: "error",
    scope: "folder",
    from: {},
    to: { circular: true },
  },
  {
    name: "folder-without-layer",
    comment: "Every folder under src/ has its place in .dependency-cruiser.cjs.",
    severity: "error",
    from: { path: "^src/", pathNot: [folders(placed), MAIN] },
    to: {},
  },
  {
    name: "import-of-folder-without-layer",
    comment: "Every folder under src/ has its place in .dependency-cruiser.cjs.",
    severity: "error",
    from: {},
    to: { path: "^src/", pathNot: [folders(placed), MAIN] },
  },
  ...LAYERS.map(([name, own], i) => {
    const above = LAYERS.slice(i + 1).flatMap(([, f]) => f);
    return {
      name: `${name}-imports-upward`,
      comment: `The ${name} layer imports only from itself and the layers below it.`,
      severity: "error",
      from: { path: folders(own), pathNot: TESTS },
      to: { path: above.length ? [folders(above), MAIN] : MAIN },
    };
  }),
  {
    name: "feature-imports-feature",
    comment: "Features meet in state and the registry, never import each other.",
    severity: "error",
    from: { path: `^src/(${features.join("|")})/`, pathNot: TESTS },
    to: { path: folders(features), pathNot: "^src/$1/" },
  },
  {
    name: "react-below-ui",
    comment: "ipc, host, state and the domain logic have no view code.",
    severity: "error",
    from: { path: folders(no_react), pathNot: TESTS },
    to: { path: ["^node_modules/(react|react-dom|lucide-react|ink)/", "\\.(tsx|css)$"] },
  },
  {
    name: "test-helpers-in-tests-only",
    severity: "error",
    from: { pathNot: [TESTS, `^src/${TEST_HELPERS}/`] },
    to: { path: `^src/${TEST_HELPERS}/` },
  },
];

module.exports = {
  forbidden,
  options: {
    // Tests may reach across layers (every rule lets them); left out, the
    // folders' dependencies are the program's own.
    exclude: { path: TESTS },
    doNotFollow: { path: "node_modules" },
    tsConfig: { fileName: "tsconfig.json" },
    tsPreCompilationDeps: true,
    // Packages that only declare "exports" (ink) resolve as the bundler does.
    enhancedResolveOptions: { exportsFields: ["exports"], conditionNames: ["import", "require", "node", "default", "types"] },
  },
};
