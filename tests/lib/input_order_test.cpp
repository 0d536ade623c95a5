// Key order against clicks: a click typed right after keys waits until the
// page has handled those keys, for as long as the page runs, however slowly;
// only a page that answers nothing at all, or one that is gone, lets it go.
// The clock is the test's own.
#include "core/input_order.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane {
namespace {

using namespace std::chrono_literals;

// Events are letters: lower case a key press, 'P' a mouse press, 'm' a move.
// A fake page: what it was handed, in order, and the markers it owes.
struct Page {
  InputInstant now{};
  bool has_keys = true;
  std::string handed;
  int markers_owed = 0;
  InputOrder<char> order{{
      [this] { return now; },
      [this] { return has_keys; },
      [](const char& e) { return e == 'P'   ? InputKind::Press
                                 : e == 'm' ? InputKind::Other
                                            : InputKind::KeyPress; },
      [this](const char&) { ++markers_owed; },
      [this](char e) { handed += e; },
  }};

  // What the display sends, one event after another.
  void input(const std::string& events) {
    for (char e : events) {
      InputKind kind = e == 'P' ? InputKind::Press : e == 'm' ? InputKind::Other : InputKind::KeyPress;
      if (order.must_wait(kind)) {
        order.hold(e);
        continue;
      }
      order.handed(kind);
      handed += e;
    }
  }
  // The page lives on: the clock moves in probe-sized steps, the page
  // answering each probe (after `took`: it is busy with keys) when it runs.
  void wait(std::chrono::milliseconds span, bool answers, std::chrono::milliseconds took = 60ms) {
    for (auto t = 0ms; t < span; t += kPageProbeEvery) {
      now += kPageProbeEvery;
      if (answers) order.probe_answered(took);
      order.tick();
    }
  }
  void marker_back() {
    ASSERT_GT(markers_owed, 0);
    --markers_owed;
    order.marker_seen();
  }
};

// The page runs but is behind by N seconds (stopped or starved, then
// answering its probes late, or busy with the keys and answering between
// them): the click and what follows wait the whole time, then go in the
// order made.
TEST(InputOrder, AClickWaitsForTheKeysBeforeItForAsLongAsThePageRuns) {
  struct Case {
    const char* what;
    std::chrono::milliseconds behind;
    std::chrono::milliseconds silent;  // answering nothing for this long first
  };
  for (const Case& c : {Case{"behind 2 s, answering", 2s, 0ms}, Case{"behind 30 s, answering", 30s, 0ms},
                        Case{"behind 5 min, answering", 300s, 0ms}, Case{"stopped 5 s, then behind 3 s", 3s, 5s},
                        Case{"stopped 9.5 s, then behind 20 s", 20s, 9500ms}}) {
    Page page;
    page.input("typed");
    page.input("Pafter");
    page.input("mP");
    EXPECT_EQ(page.handed, "typed") << c.what;
    EXPECT_EQ(page.order.held(), 8u) << c.what;
    page.wait(c.silent, false);
    page.wait(c.behind, true);
    EXPECT_EQ(page.handed, "typed") << c.what;
    page.marker_back();
    // The second click follows keys handed after the first: a marker of its own.
    EXPECT_EQ(page.handed, "typedPafterm") << c.what;
    page.wait(c.behind, true);
    EXPECT_EQ(page.handed, "typedPafterm") << c.what;
    page.marker_back();
    EXPECT_EQ(page.handed, "typedPaftermP") << c.what;
    EXPECT_FALSE(page.order.waiting()) << c.what;
  }
}

// A page that answers nothing at all (hung) holds the click the silence
// limit, not a moment less; a page replaced or ended releases it at once.
// A marker that comes after it was given up on counts for nothing.
TEST(InputOrder, OnlyAPageThatAnswersNothingOrIsGoneLetsTheClickGo) {
  {
    Page page;
    page.input("ab");
    page.input("Pc");
    page.wait(kPageSilenceLimit - kPageProbeEvery, false);
    EXPECT_EQ(page.handed, "ab");
    page.wait(kPageProbeEvery, false);
    EXPECT_EQ(page.handed, "abPc");
    // A second hold; the first marker, late, does not release it.
    page.input("dPe");
    EXPECT_EQ(page.handed, "abPcd");
    page.marker_back();
    EXPECT_EQ(page.handed, "abPcd");
    page.marker_back();
    EXPECT_EQ(page.handed, "abPcdPe");
  }
  {
    Page page;
    page.input("ab");
    page.input("Pc");
    page.wait(3s, false);
    page.order.page_gone();
    EXPECT_EQ(page.handed, "abPc");
  }
  // Idle (every probe answered at once) yet no marker: it was lost on its
  // way, and the click goes after a while rather than never.
  {
    Page page;
    page.input("ab");
    page.input("Pc");
    page.wait(kIdleWithoutMarker - kPageProbeEvery, true, 2ms);
    EXPECT_EQ(page.handed, "ab");
    page.wait(2 * kPageProbeEvery, true, 2ms);
    EXPECT_EQ(page.handed, "abPc");
  }
}

// Nothing waits without cause: a click after no keys, or after keys that
// went elsewhere than the page, goes at once; so do moves.
TEST(InputOrder, AClickWithNoKeysBeforeItGoesAtOnce) {
  Page page;
  page.input("mPmP");
  EXPECT_EQ(page.handed, "mPmP");
  page.has_keys = false;
  page.input("xyP");
  EXPECT_EQ(page.handed, "mPmPxyP");
  EXPECT_EQ(page.markers_owed, 0);
}

}  // namespace
}  // namespace corvane
