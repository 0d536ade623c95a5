// The Inbox side panel and the Overview over the work column.
import "./overview.css";
import { plug_panel, plug_work_overlay, plug_view } from "../app/slots";
import { Inbox } from "./Inbox";
import { Overview } from "./Overview";

// Side panels left to right: code view, Changes, Inbox, Clipboard.
export const INBOX_PLACE = 30;

plug_panel(Inbox, INBOX_PLACE);
plug_work_overlay(Overview);
plug_view("inbox", "overview");
