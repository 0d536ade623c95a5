// The terminal emulator's code. The window's first frame shows no terminal,
// so the emulator loads beside the start-up rather than before that frame;
// terminals are made once it is in. The WebGL renderer loads only where it
// is used.
import { lazy_module } from "../registry/lazy_module";

export const terminal_engine = lazy_module(() => import("./lazy/terminal_engine"));
export const webgl_renderer = lazy_module(() => import("./lazy/webgl"));
