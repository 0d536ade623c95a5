// The launcher: plugs the launch operations into every surface that starts
// agents, the install hooks into the terminal manager and the menu into the
// overlays.
import { plug } from "../registry/plugins";
import { plug_overlay } from "../registry/slots";
import { lazy_view } from "../registry/lazy_view";
import "./launcher.css";
import { enter_after_exit, install_agent, install_finished, launch_agent, launch_agent_in_worktree, open_launcher } from "./ops";

const Launcher = lazy_view(
  (s) => s.ui.launcher !== null,
  () => import("./lazy/launcher").then((m) => m.Launcher),
);

plug({
  launch_agent: (spaceId, agentId, cwd, options) => void launch_agent(agentId, { ...options, spaceId, cwd }),
  launch_agent_in_worktree: (agentId, options) => {
    const { spaceId, ...rest } = options ?? {};
    launch_agent_in_worktree(agentId, spaceId, rest);
  },
  open_launcher,
  install_finished,
  enter_after_exit,
  install_agent: (agentId) => void install_agent(agentId),
});
plug_overlay("New session", Launcher);
