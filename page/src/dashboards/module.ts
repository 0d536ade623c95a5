// The usage and diagnostics views over the window.
import "./dashboards.css";
import { plug_overlay, plug_view } from "../registry/slots";
import { lazy_view } from "../registry/lazy_view";

const views = () => import("./lazy/dashboards");
const UsageDialog = lazy_view(
  (s) => s.ui.usage,
  () => views().then((m) => m.UsageDialog),
);
const DiagnosticsDialog = lazy_view(
  (s) => s.ui.diagnostics,
  () => views().then((m) => m.DiagnosticsDialog),
);

plug_overlay("Usage", UsageDialog);
plug_overlay("Diagnostics", DiagnosticsDialog);
plug_view("usage", "diagnostics");
