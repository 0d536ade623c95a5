// The settings dialog: the one place where the user changes settings.
import "./settings_dialog.css";
import { plug_overlay, plug_view } from "../app/slots";
import { SettingsDialog } from "./SettingsDialog";

plug_overlay(SettingsDialog);
plug_view("settings");
