// Updates: the button and dialogs in the window frame, and the check the
// About page starts.
import { plug } from "../registry/plugins";
import { plug_slots } from "../registry/slots";
import { report_fault } from "../state/faults";
import { UpdateButton, UpdateOverlays } from "./views";

plug_slots({ UpdateButton, UpdateOverlays });
plug({
  check_for_updates_now: () =>
    void import("./lazy/updates").then(
      (m) => m.checkForUpdatesNow(),
      (err: unknown) => report_fault("Couldn't check for updates", err),
    ),
});
