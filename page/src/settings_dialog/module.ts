// The settings dialog: the one place where the user changes settings.
import "./settings_dialog.css";
import { lazy_view } from "../registry/lazy_view";
import { plug_overlay, plug_view } from "../registry/slots";

const SettingsDialog = lazy_view(
  (s) => s.ui.settings,
  () => import("./lazy/settings_dialog").then((m) => m.SettingsDialog),
);

plug_overlay("Settings", SettingsDialog);
plug_view("settings");
