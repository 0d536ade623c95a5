// Spaces, tabs and panes, the session and the keyboard: plugs the layout
// operations into start-up, the work area and palette into the root layout,
// and the window key hook into the page.
import { plug } from "../registry/plugins";
import { plug_overlay, plug_slots, plug_view } from "../registry/slots";
import { install_key_hooks } from "../keys/shortcuts";
import { lazy_view } from "../registry/lazy_view";
import "../palette/palette.css";
import { restore_session, save_session, watch_layout_changes } from "../session/session";
import "./layout.css";
import { new_pane, open_space } from "./ops";
import { WorkArea } from "./WorkArea";

const Palette = lazy_view(
  (s) => s.ui.palette,
  () => import("../lazy/palette").then((m) => m.Palette),
);

plug({ open_space, new_pane, restore_session, watch_layout_changes, save_session });
plug_slots({ WorkArea });
plug_overlay(Palette);
plug_view("palette");
install_key_hooks();
