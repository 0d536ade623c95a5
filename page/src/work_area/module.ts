// The work area: the active tab's panes in the root layout.
import { plug } from "../registry/plugins";
import { plug_slots } from "../registry/slots";
import "./layout.css";
import { WorkArea, tab_area } from "./WorkArea";

plug_slots({ WorkArea });
plug({ tab_area });
