// The page modules that plug into the root layout and start-up. Each one
// calls `plug` / `plug_slots` when it loads, so importing it here is all it
// takes to wire it in.
import "./layout_module";
import "../palette/module";
import "../work_area/module";
import "../terminal/module";
import "../frame/module";
import "../updates/module";
import "../status/module";
import "../sidebar/module";
import "../overview/module";
import "../launcher/module";
import "../composer/module";
import "../model_picker/module";
import "../clipboard/module";
import "../settings_dialog/module";
import "../onboarding/module";
import "../changes/module";
import "../code/module";
import "../dashboards/module";
