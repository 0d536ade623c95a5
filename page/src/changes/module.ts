// The Changes panel to the right of the terminals.
import "./changes.css";
import { plug_panel, plug_view } from "../registry/slots";
import { ChangesSlot } from "./SidePanels";

// Side panels left to right: code view, Changes, Inbox, Clipboard.
plug_panel("Changes", ChangesSlot, 20, "changes");
plug_view("changes");
