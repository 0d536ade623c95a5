// The side panels to the right of the terminals: the code view (loaded on
// first open) and the Changes panel.
import "./changes.css";
import { plug_slots } from "../app/slots";
import { SidePanels } from "./SidePanels";

plug_slots({ Panels: SidePanels });
