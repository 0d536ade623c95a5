// The usage and diagnostics views over the window.
import "./dashboards.css";
import { plug_overlay, plug_view } from "../app/slots";
import { DiagnosticsDialog } from "./DiagnosticsDialog";
import { UsageDialog } from "./UsageDialog";

plug_overlay(UsageDialog);
plug_overlay(DiagnosticsDialog);
plug_view("usage", "diagnostics");
