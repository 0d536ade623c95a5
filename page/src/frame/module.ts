// The window frame: title bar, status bar, prompt, menu, tooltips, focus
// following and the working spinner.
import "./frame.css";
import { plug, plugins } from "../registry/plugins";
import { plug_overlay, plug_slots } from "../registry/slots";
import { poll_git } from "../layout/git_poll";
import { install_focus_handler, start_spinner } from "../keys/focus";
import { FrameOverlays } from "./Overlays";
import { StatusBar } from "./StatusBar";
import { TitleBar } from "./TitleBar";

plug({
  install_focus_handler: () => install_focus_handler({ set_cursor_blink: (f) => plugins.set_cursor_blink(f), poll_git }),
  start_spinner,
});
plug_slots({ TitleBar, StatusBar });
plug_overlay("Menus and prompts", FrameOverlays);
