// The command palette, loaded on its first open.
import { lazy_view } from "../registry/lazy_view";
import { plug_overlay, plug_view } from "../registry/slots";
import "./palette.css";

const Palette = lazy_view(
  (s) => s.ui.palette,
  () => import("./lazy/palette").then((m) => m.Palette),
);

plug_overlay("Command palette", Palette);
plug_view("palette");
