// The side panels to the right of the terminals: the code view (loaded on
// first open) and the Changes panel.
import "./changes.css";
import { plug_panel, plug_view } from "../registry/slots";
import { ChangesSlot, CodeSlot } from "./SidePanels";

// Side panels left to right: code view, Changes, Inbox, Clipboard.
plug_panel(CodeSlot, 10);
plug_panel(ChangesSlot, 20);
plug_view("changes", "code");
