// Spaces, tabs and panes, the session and the keyboard: plugs the layout
// operations into start-up and the window key hook into the page. Wired here,
// above the domain folders, so that layout needs neither keys nor session.
import { plug } from "../registry/plugins";
import { install_key_hooks } from "../keys/shortcuts";
import { new_pane, open_space, reveal_pane } from "../layout/ops";
import { restore_session, save_session, watch_layout_changes } from "../session/session";

plug({ open_space, new_pane, reveal_pane, restore_session, watch_layout_changes, save_session });
install_key_hooks();
