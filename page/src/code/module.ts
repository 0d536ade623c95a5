// The code view beside the terminals, loaded on its first open.
import { plug_panel, plug_view } from "../registry/slots";
import { CodeSlot } from "./CodeSlot";

plug_panel("Code view", CodeSlot, 10, "code");
plug_view("code");
