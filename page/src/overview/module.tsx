// The Inbox side panel and the Overview over the work column.
import "./overview.css";
import { plug_panel, plug_work_overlay, plug_view } from "../registry/slots";
import { lazy_view } from "../registry/lazy_view";

// Side panels left to right: code view, Changes, Inbox, Clipboard.
export const INBOX_PLACE = 30;

const views = () => import("./lazy/overview");
const Inbox = lazy_view(
  (s) => s.ui.inbox,
  () => views().then((m) => m.Inbox),
  () => <aside className="side-panel inbox" aria-busy />,
);
const Overview = lazy_view(
  (s) => s.ui.overview,
  () => views().then((m) => m.Overview),
);

plug_panel("Inbox", Inbox, INBOX_PLACE, "inbox");
plug_work_overlay("Overview", Overview, "overview");
plug_view("inbox", "overview");
