// The usage and diagnostics views over the window.
import "./dashboards.css";
import { plug_overlay } from "../app/slots";
import { DiagnosticsDialog } from "./DiagnosticsDialog";
import { UsageDialog } from "./UsageDialog";

plug_overlay(UsageDialog);
plug_overlay(DiagnosticsDialog);
