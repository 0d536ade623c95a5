// Spaces, tabs and panes, the session and the keyboard: plugs the layout
// operations into start-up and the window key hook into the page.
import { plug } from "../registry/plugins";
import { install_key_hooks } from "../keys/shortcuts";
import { restore_session, save_session, watch_layout_changes } from "../session/session";
import { new_pane, open_space } from "./ops";

plug({ open_space, new_pane, restore_session, watch_layout_changes, save_session });
install_key_hooks();
