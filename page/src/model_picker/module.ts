// Models and providers: the OpenRouter model picker is drawn while the
// application's modelPicker flag is set.
import { plug_overlay, plug_view } from "../registry/slots";
import { lazy_view } from "../registry/lazy_view";
import "./models.css";

const ModelPicker = lazy_view(
  (s) => s.ui.modelPicker,
  () => import("./lazy/model_picker").then((m) => m.ModelPicker),
);

plug_overlay("Model picker", ModelPicker);
plug_view("modelPicker");
