// Models and providers: the OpenRouter model picker is drawn while the
// application's modelPicker flag is set.
import { plug_overlay, plug_view } from "../app/slots";
import { ModelPicker } from "./ModelPicker";
import "./models.css";

plug_overlay(ModelPicker);
plug_view("modelPicker");
