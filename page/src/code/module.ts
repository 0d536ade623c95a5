// The code view beside the terminals, loaded on its first open.
import { plug_panel, plug_view } from "../registry/slots";
import { CodeSlot } from "./CodeSlot";
// Asked before a space or the window closes, whether or not the view was
// ever opened: loads with the page.
import "./kept";

plug_panel("Code view", CodeSlot, 10, "code");
plug_view("code");
