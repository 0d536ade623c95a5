// Snippets and the prompt composer: the snippet store loads at start-up, the
// composer draws under the terminals while it is open.
import { plug } from "../registry/plugins";
import { plug_overlay, plug_view } from "../registry/slots";
import { load_snippets } from "../snippets/store";
import { lazy_view } from "../registry/lazy_view";
import "./composer.css";

const Composer = lazy_view(
  (s) => s.ui.composer,
  () => import("./lazy/composer").then((m) => m.Composer),
);

plug({ load_snippets: () => void load_snippets().catch(() => undefined) });
plug_overlay("Composer", Composer);
plug_view("composer");
