// The sidebar, the title bar's space switcher and tab strip, and the hover
// preview of agent rows.
import "./sidebar.css";
import { plug_overlay, plug_slots } from "../registry/slots";
import { Peek } from "./Peek";
import { Sidebar } from "./Sidebar";
import { SpaceSwitcher, TabStrip } from "./TabStrip";

plug_slots({ Sidebar, SpaceSwitcher, TabStrip });
plug_overlay("Agent preview", Peek);
