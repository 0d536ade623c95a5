// The work area: the active tab's panes in the root layout.
import { plug_slots } from "../registry/slots";
import "./layout.css";
import { WorkArea } from "./WorkArea";

plug_slots({ WorkArea });
