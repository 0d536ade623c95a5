#pragma once
// The data folder, profiles, the start-up error log and the start-up failure
// boxes.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

inline constexpr std::string_view kProductName = "Corvane";
inline constexpr std::string_view kFormerName = "Pelsor";
// Where a broken display engine is reinstalled from.
inline constexpr std::string_view kDisplayEngineLink = "https://packages.debian.org/stable/libwebkit2gtk-4.1-0";

// $CORVANE_PROFILE when it is made only of ASCII letters, digits and "-".
std::optional<std::string> profile_name();
// The same rule over a given value (tests, the window title).
std::optional<std::string> profile_from_value(const char* value);

// The data folder; computed (and migrated, and created 0700) on first call.
std::filesystem::path data_dir();
// Forgets the data folder, so that the next data_dir() works it out again from
// the environment as it is then.
void reset_data_dir_for_tests();
// The computation behind data_dir: base (none → the temporary folder) joined
// with the folder name for the profile, migrated from the former name.
std::filesystem::path compute_data_dir(const std::optional<std::filesystem::path>& base,
                                       const std::optional<std::string>& profile);

// Copies a folder tree; skips "WebView2" folders at any depth. Symbolic links
// are copied as links, never followed, so the copy cannot loop or leave the tree.
std::error_code copy_tree(const std::filesystem::path& source, const std::filesystem::path& target);

std::filesystem::path startup_log_path();
// Appends one line to the log, and writes it to standard error first.
void log_startup_error(std::string_view text);
// Opens the log for the rest of the run with room kept on its disk: a
// failure logged later (at quit) still lands when the disk is full by then.
void keep_room_in_startup_log();
// "[unix <seconds>] Corvane <version>: <text>\n"
std::string startup_log_line(long long unix_seconds, std::string_view text);
// A page error as one log line: "page error: " and the text with its line
// breaks turned into " | ", cut at kPageErrorMax bytes.
inline constexpr size_t kPageErrorMax = 8192;
std::string page_error_line(std::string_view text);

std::string summarize_error(std::string_view text);
// withdrawn: asked while the box is open; once true, the box closes by
// itself, answered No.
bool show_error_box(std::string_view text, bool yes_no, const std::function<bool()>& withdrawn = {});

void set_display_reset_attempted();
bool display_reset_attempted();

// The box texts, built apart from showing them so that they can be checked.
std::string details_block(std::string_view error);
std::string display_reset_text(std::string_view heading, std::string_view error, bool reset_attempted);
std::string generic_failure_text(std::string_view error);
inline constexpr std::string_view kDisplayEngineHeading = "Corvane's display engine (WebKitGTK) didn't start.";
inline constexpr std::string_view kPageLoadHeading = "Corvane's window opened, but its contents didn't load.";

bool offer_display_reset(std::string_view heading, std::string_view error, const std::function<bool()>& withdrawn = {});
void report_fatal_startup_error(std::string_view error);
// True when an error text is routed to the display-reset box.
bool is_display_engine_error(std::string_view error);

}  // namespace corvane
