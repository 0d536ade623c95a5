// The window as the display shows it while the program starts: needs an X
// display and the program (CORVANE_BIN); e2e/run.sh runs this under Xvfb.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "context/app_context.h"
#include "support/first_window.h"

namespace corvane {
namespace {

unsigned long rgb(const Rgba& c) { return (static_cast<unsigned long>(c.r) << 16) | (c.g << 8) | c.b; }

// Until the page paints (a hidden web view paints nothing, so that is after
// the window maps), the window shows its background colour, not the
// display's black.
TEST(FirstLook, TheWindowShowsItsBackgroundColourUntilThePagePaints) {
  const char* program = std::getenv("CORVANE_BIN");
  if (!program || !std::getenv("DISPLAY")) GTEST_SKIP() << "needs DISPLAY and CORVANE_BIN (e2e/run.sh)";
  Display* display = test::open_display_for_watching();
  ASSERT_NE(display, nullptr);
  auto home = std::filesystem::temp_directory_path() / ("corvane-first-look-" + std::to_string(::getpid()));
  std::filesystem::create_directories(home / ".config/Corvane");
  std::ofstream(home / ".config/Corvane/settings.json") << R"({"settingsVersion":3,"onboarded":true})";

  auto start = test::watch_start(display, {program}, home.string());
  std::filesystem::remove_all(home);
  XCloseDisplay(display);
  ASSERT_TRUE(start.has_value()) << "no window mapped";
  // Only a machine so loaded that this look came after the page's first
  // frame leaves nothing to compare.
  if (start->at_map.drawn()) GTEST_SKIP() << "looked only after the page had painted";
  EXPECT_EQ(start->at_map.dominant, rgb(WindowConfig{}.background)) << std::hex << start->at_map.dominant;
  EXPECT_TRUE(start->drawn_ms.has_value()) << "the page never painted";
}

}  // namespace
}  // namespace corvane
