// First start: the onboarding dialog; every start: the file-manager menu sync.
import "./onboarding.css";
import { plug } from "../registry/plugins";
import { plug_overlay, plug_view } from "../registry/slots";
import { sync_explorer_menu } from "../explorer_menu/sync";
import { set_ui } from "../state/actions";
import { lazy_view } from "../registry/lazy_view";

const Onboarding = lazy_view(
  (s) => s.ui.onboarding,
  () => import("./lazy/onboarding").then((m) => m.Onboarding),
);

plug({ show_onboarding: () => set_ui({ onboarding: true }), sync_explorer_menu });
plug_overlay("Welcome", Onboarding);
plug_view("onboarding");
