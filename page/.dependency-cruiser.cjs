// The page's layers, lowest first. A module imports only from its own layer
// or the layers below it; feature modules never import each other (they meet
// in `state` and the registry). Every folder under src/ is named here, so a
// new folder has to be given its place.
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
const features = LAYERS.find(([name]) => name === "feature")[1];
const no_react = LAYERS.slice(0, 5).flatMap(([name, f]) => (name === "registry" ? [] : f));

const forbidden = [
  {
    name: "no-circular",
    comment: "Modules may not import each other round in a circle.",
    severity: "error",
    from: {},
    to: { circular: true },
  },
  {
    name: "folder-without-layer",
    comment: "Every folder under src/ has its place in .dependency-cruiser.cjs.",
    severity: "error",
    from: { path: "^src/", pathNot: [folders(placed), "^src/main\\.tsx$"] },
    to: {},
  },
  {
    name: "import-of-folder-without-layer",
    comment: "Every folder under src/ has its place in .dependency-cruiser.cjs.",
    severity: "error",
    from: {},
    to: { path: "^src/", pathNot: [folders(placed), "^src/main\\.tsx$"] },
  },
  ...LAYERS.map(([name], i) => ({
    name: `${name}-imports-upward`,
    comment: `The ${name} layer imports only from itself and the layers below it.`,
    severity: "error",
    from: { path: folders(LAYERS[i][1]), pathNot: TESTS },
    to: { path: [folders(LAYERS.slice(i + 1).flatMap(([, f]) => f)), "^src/main\\.tsx$"] },
  })).filter((_, i) => i < LAYERS.length - 1),
  {
    name: "app-imports-main",
    severity: "error",
    from: { path: folders(LAYERS[LAYERS.length - 1][1]) },
    to: { path: "^src/main\\.tsx$" },
  },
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
    doNotFollow: { path: "node_modules" },
    tsConfig: { fileName: "tsconfig.json" },
    tsPreCompilationDeps: true,
    enhancedResolveOptions: { exportsFields: ["exports"], conditionNames: ["import", "require", "node", "default", "types"] },
  },
};
