// The output pump driven by a scripted chunk source and a clock the test
// advances: batching, events, flow control and the end of the pane.
#include <gtest/gtest.h>

#include <functional>

#include <deque>

#include "core/events.h"
#include "platform/pty.h"
#include "pty/pump.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

// Time that moves only when the pump waits or sleeps.
struct FakeTime {
  PumpInstant now{};
  int waits = 0;
  // Runs at each flow-control wait slice, before the time moves on.
  std::function<void(FlowControl&)> on_wait;
  FlowControl* flow = nullptr;

  PumpClock clock() {
    return PumpClock{
        [this] { return now; },
        [this](milliseconds d) { now += d; },
        [this](std::unique_lock<std::mutex>& g, std::condition_variable&, milliseconds d) {
          ++waits;
          // As a real wait does, the lock is released meanwhile.
          g.unlock();
          if (on_wait) on_wait(*flow);
          g.lock();
          now += d;
        },
    };
  }
};

// Chunks that arrive at given moments; closed after the last one.
class ScriptedChunks : public ChunkSource {
 public:
  explicit ScriptedChunks(FakeTime& time) : time_(time) {}
  void at(milliseconds when, std::string bytes) { script_.push_back({PumpInstant{} + when, std::move(bytes)}); }

  ChunkStatus receive(std::string& out) override {
    if (script_.empty()) return ChunkStatus::Closed;
    time_.now = std::max(time_.now, script_.front().first);
    return pop(out);
  }
  ChunkStatus try_receive(std::string& out) override {
    if (script_.empty()) return ChunkStatus::Closed;
    return script_.front().first <= time_.now ? pop(out) : ChunkStatus::Empty;
  }
  ChunkStatus receive_until(PumpInstant deadline, std::string& out) override {
    if (script_.empty()) return ChunkStatus::Closed;
    if (script_.front().first > deadline) {
      time_.now = std::max(time_.now, deadline);
      return ChunkStatus::Empty;
    }
    time_.now = std::max(time_.now, script_.front().first);
    return pop(out);
  }

 private:
  ChunkStatus pop(std::string& out) {
    out = std::move(script_.front().second);
    script_.pop_front();
    return ChunkStatus::Chunk;
  }
  FakeTime& time_;
  std::deque<std::pair<PumpInstant, std::string>> script_;
};

// What the page saw, in order: "meta:<kind>:<value>:<extra>", "bytes:<n>",
// "exit:<code>".
struct PumpRun {
  FakeTime time;
  std::shared_ptr<ScriptedChunks> chunks = std::make_shared<ScriptedChunks>(time);
  std::shared_ptr<FlowControl> flow = std::make_shared<FlowControl>();
  std::shared_ptr<ExitState> exit = std::make_shared<ExitState>();
  PtyState ptys;
  std::vector<std::string> log;
  std::vector<std::string> messages;
  bool send_fails = false;
  std::function<bool()> shell_holds_terminal;
  int kills = 0;
  uint32_t id = 7;

  PumpRun() {
    time.flow = flow.get();
    set_event_sink([this](std::string_view name, const std::string& json) {
      auto j = Json::parse(json);
      EXPECT_EQ(j["id"], id);
      if (name == "pane-meta")
        log.push_back("meta:" + j["kind"].get<std::string>() + ":" + j["value"].get<std::string>() + ":" +
                      j["extra"].get<std::string>());
      else log.push_back("exit:" + j["code"].dump());
    });
    ptys.panes->map[id] = std::make_shared<PaneHandle>(InputSender(std::make_shared<InputChannel>()), std::nullopt,
                                                       flow, nullptr, [this] { ++kills; });
  }
  ~PumpRun() { set_event_sink(nullptr); }

  void set_exit_code(uint32_t code) {
    std::lock_guard g(exit->lock);
    exit->code = code;
  }

  void run() {
    auto out = std::make_shared<ByteChannel>();
    out->send = [this](std::string_view b) {
      if (send_fails) return false;
      messages.emplace_back(b);
      log.push_back("bytes:" + std::to_string(b.size()));
      return true;
    };
    EmitArgs args{id, chunks, flow, out, ptys, exit, time.clock()};
    args.shell_holds_terminal = shell_holds_terminal;
    pty_emit_loop(std::move(args));
  }
};

TEST(Pump, OneChunkThenTheExitAndThePaneLeavesTheRegistry) {
  PumpRun r;
  r.chunks->at(0ms, "hello");
  r.set_exit_code(3);
  r.run();
  EXPECT_EQ(r.messages, std::vector<std::string>{"hello"});
  EXPECT_EQ(r.log, (std::vector<std::string>{"bytes:5", "exit:3"}));
  EXPECT_TRUE(r.ptys.panes->map.empty());
}

TEST(Pump, NoExitCodeWithinTheWaitGivesNull) {
  PumpRun r;
  r.chunks->at(0ms, "x");
  r.run();
  EXPECT_EQ(r.log.back(), "exit:null");
  // Twenty reads ten milliseconds apart.
  EXPECT_EQ(r.time.now - PumpInstant{}, 200ms);
}

TEST(Pump, SmallOutputGoesAtOnceAndHeavyOutputIsCoalesced) {
  struct Case {
    size_t first;
    milliseconds gap;
    size_t messages;
  } cases[] = {
      {2 << 10, 1ms, 2},   // less than a read's worth: no wait
      {64 << 10, 1ms, 1},  // more comes without a pause: joined
      {64 << 10, 2ms, 2},  // a pause: what came is whole
  };
  for (auto c : cases) {
    PumpRun r;
    r.chunks->at(0ms, std::string(c.first, 'a'));
    r.chunks->at(c.gap, std::string(100, 'b'));
    r.run();
    EXPECT_EQ(r.messages.size(), c.messages) << c.first << " then " << c.gap.count() << " ms";
  }
}

TEST(Pump, StreamingOutputIsJoinedForAtMostTheWait) {
  PumpRun r;
  const size_t read = 4 << 10;
  for (int t = 0; t <= 12; ++t) r.chunks->at(milliseconds(t), std::string(read, 'x'));
  r.run();
  // 0-4 ms, 5-9 ms, then the last three.
  ASSERT_EQ(r.messages.size(), 3u);
  EXPECT_EQ(r.messages[0].size(), 5 * read);
  EXPECT_EQ(r.messages[1].size(), 5 * read);
  EXPECT_EQ(r.messages[2].size(), 3 * read);
}

TEST(Pump, QueuedOutputIsSentInBatchesOfAboutOneMebibyte) {
  PumpRun r;
  const size_t chunk = 64 << 10;
  for (int i = 0; i < 40; ++i) r.chunks->at(0ms, std::string(chunk - 1, char('a' + i % 26)));
  r.run();
  ASSERT_EQ(r.messages.size(), 3u);
  for (size_t i = 0; i + 1 < r.messages.size(); ++i) {
    EXPECT_GE(r.messages[i].size(), kBatchBytes);
    EXPECT_LT(r.messages[i].size(), kBatchBytes + chunk);
  }
  std::string all;
  for (auto& m : r.messages) all += m;
  EXPECT_EQ(all.size(), 40 * (chunk - 1));
}

TEST(Pump, AnOscSplitAcrossReadsIsReportedBeforeTheBytesThatEndIt) {
  PumpRun r;
  r.chunks->at(0ms, "\x1b]0;ab");
  r.chunks->at(100ms, "\x07");
  r.run();
  EXPECT_EQ(r.log, (std::vector<std::string>{"bytes:6", "meta:title:ab:", "bytes:1", "exit:null"}));
  EXPECT_EQ(r.messages, (std::vector<std::string>{"\x1b]0;ab", "\x07"}));
}

// Under load the shell's prompt may be read only once the next command has
// the terminal: its marks are dropped as a job's, yet they still part two
// exit marks, so the next command's exit code is not taken for a repeat.
TEST(Pump, AShellPromptReadLateStillPartsTwoExitMarks) {
  PumpRun r;
  r.shell_holds_terminal = [&r] { return r.time.now < PumpInstant{} + 10ms || r.time.now >= PumpInstant{} + 100ms; };
  r.chunks->at(0ms, "\x1b]133;D;0\x07");
  r.chunks->at(10ms, "\x1b]133;A\x07$ \x1b]133;B\x07");
  r.chunks->at(100ms, "\x1b]133;D;3\x07");
  r.run();
  std::vector<std::string> metas;
  for (const auto& line : r.log)
    if (line.starts_with("meta:")) metas.push_back(line);
  EXPECT_EQ(metas, (std::vector<std::string>{"meta:prompt:D:0", "meta:prompt:D:3"}));
}

TEST(Pump, EventsOfABatchComeBeforeItsBytes) {
  PumpRun r;
  r.chunks->at(0ms, "a\x1b]2;t1\x1b\\b\x1b]9;4;1;50\x07\x1b]2;t2\x07\x1b]9;4;1;60\x07\x1b]9;4;0;0\x07");
  r.run();
  EXPECT_EQ(r.log, (std::vector<std::string>{"meta:title:t1:", "meta:title:t2:", "meta:progress:0:0",
                                             "bytes:" + std::to_string(r.messages[0].size()), "exit:null"}));
}

TEST(Pump, FortyTitlesInOneBatchGiveThirtyTwoEvents) {
  PumpRun r;
  std::string batch;
  for (int i = 1; i <= 40; ++i) batch += "\x1b]0;t" + std::to_string(i) + "\x07";
  r.chunks->at(0ms, batch);
  r.chunks->at(100ms, "\x1b]0;t40\x07\x1b]0;t41\x07");
  r.run();
  std::vector<std::string> metas;
  for (auto& l : r.log)
    if (l.starts_with("meta:")) metas.push_back(l);
  ASSERT_EQ(metas.size(), 33u);
  EXPECT_EQ(metas[0], "meta:title:t1:");
  EXPECT_EQ(metas[31], "meta:title:t32:");
  // The fortieth became the last title although it was not sent.
  EXPECT_EQ(metas[32], "meta:title:t41:");
}

TEST(Pump, APauseEndsAtTheResumeLevel) {
  PumpRun r;
  r.flow->unacked = 5 << 20;
  r.time.on_wait = [](FlowControl& f) {
    // The page acknowledges 3 MiB, then 1 MiB more: the second ends the pause.
    f.unacked -= f.unacked == (5 << 20) ? (3 << 20) : (1 << 20);
  };
  r.chunks->at(0ms, std::string(100, 'x'));
  r.run();
  EXPECT_EQ(r.time.waits, 2);
  EXPECT_EQ(r.flow->unacked, (1u << 20) + 100);
  EXPECT_EQ(r.messages.size(), 1u);
}

TEST(Pump, APauseEndsAfterFiveSecondsAndTheCountRestarts) {
  PumpRun r;
  r.flow->unacked = 5 << 20;
  r.chunks->at(0ms, "\x1b]0;new\x07");
  std::vector<std::string> log_at_first_wait;
  r.time.on_wait = [&](FlowControl&) {
    if (log_at_first_wait.empty()) log_at_first_wait = r.log;
  };
  r.run();
  // The title went out at once; the bytes only after the pause.
  EXPECT_EQ(log_at_first_wait, std::vector<std::string>{"meta:title:new:"});
  EXPECT_GT(r.time.waits, 49);
  EXPECT_LE(r.time.waits, 51);
  EXPECT_EQ(r.flow->unacked, 8u);
}

// A page that still answers for other panes is alive, only behind on this
// one: the pane stays paused past the limit, its count intact, until its own
// acknowledgements bring it to the resume level; the count restarts only
// once every pane has been silent for the limit.
TEST(Pump, APageThatAnswersForAnyPaneKeepsABehindPanePaused) {
  struct Case {
    const char* name;
    int other_pane_acks_until_ms;  // another pane is acknowledged every 100 ms until then
    int own_ack_at_ms;             // this pane's 4 MiB come at this moment; -1: never
    int waits_min, waits_max;
    uint64_t unacked_after;
  };
  const Case cases[] = {
      {"other panes answer throughout, own ack at 12 s", 60000, 12000, 121, 121, (1u << 20) + 100},
      {"other panes answer for 8 s, then the page is silent", 8000, -1, 129, 131, 100},
      {"the page is silent from the start", 0, -1, 50, 51, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PumpRun r;
    r.flow->unacked = 5 << 20;
    auto other = std::make_shared<FlowControl>();
    r.ptys.panes->map[8] = std::make_shared<PaneHandle>(InputSender(std::make_shared<InputChannel>()), std::nullopt,
                                                        other, nullptr, [] {});
    std::vector<std::string> log_at_first_wait;
    r.time.on_wait = [&](FlowControl&) {
      auto ms = std::chrono::duration_cast<milliseconds>(r.time.now - PumpInstant{}).count();
      if (ms < c.other_pane_acks_until_ms) ack_pane(r.ptys, 8, 1000);
      if (ms == c.own_ack_at_ms) ack_pane(r.ptys, r.id, 4 << 20);
    };
    r.chunks->at(0ms, std::string(100, 'x'));
    r.run();
    EXPECT_GE(r.time.waits, c.waits_min);
    EXPECT_LE(r.time.waits, c.waits_max);
    EXPECT_EQ(r.flow->unacked, c.unacked_after);
    EXPECT_EQ(r.messages.size(), 1u);
  }
}

TEST(Pump, ThreeMebibytesOutstandingDoNotPause) {
  PumpRun r;
  r.flow->unacked = 3 << 20;
  r.chunks->at(0ms, "x");
  r.run();
  EXPECT_EQ(r.time.waits, 0);
  EXPECT_EQ(r.flow->unacked, (3u << 20) + 1);
}

// Out of sight, a pane pauses at half a mebibyte and resumes at a quarter
// of that; coming into sight lifts its pause level back to 4 MiB at once.
TEST(Pump, APaneOutOfSightIsHeldBackSoonerUntilItComesIntoSight) {
  struct Case {
    const char* name;
    bool in_sight;
    std::function<void(PumpRun&)> at_wait;
    int waits;
    uint64_t unacked_after;
  };
  const Case cases[] = {
      {"in sight: 600 KiB outstanding do not pause", true, nullptr, 0, (600u << 10) + 100},
      {"out of sight: acknowledged down to the quarter", false,
       [](PumpRun& r) { ack_pane(r.ptys, r.id, r.time.waits == 1 ? (300u << 10) : (172u << 10)); }, 2,
       (128u << 10) + 100},
      {"out of sight, then in sight", false, [](PumpRun& r) { set_pane_in_sight(r.ptys, r.id, true); }, 1,
       (600u << 10) + 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PumpRun r;
    set_pane_in_sight(r.ptys, r.id, c.in_sight);
    r.flow->unacked = 600u << 10;
    r.time.on_wait = [&](FlowControl&) {
      if (c.at_wait) c.at_wait(r);
    };
    r.chunks->at(0ms, std::string(100, 'x'));
    r.run();
    EXPECT_EQ(r.time.waits, c.waits);
    EXPECT_EQ(r.flow->unacked, c.unacked_after);
    EXPECT_EQ(r.messages.size(), 1u);
  }
}

TEST(Pump, TheEndOfTheChildEndsAPause) {
  PumpRun r;
  r.flow->unacked = 5 << 20;
  r.time.on_wait = [](FlowControl& f) { f.closed = true; };
  r.chunks->at(0ms, "a");
  r.chunks->at(50ms, std::string(2 << 20, 'b'));  // a second batch, sent with no wait
  r.run();
  EXPECT_EQ(r.time.waits, 1);
  ASSERT_EQ(r.messages.size(), 2u);
}

TEST(Pump, AFailingSendKillsThePaneAndStillReportsItsExit) {
  PumpRun r;
  r.send_fails = true;
  r.chunks->at(0ms, "x");
  r.chunks->at(50ms, "never sent");
  r.set_exit_code(1);
  r.run();
  EXPECT_EQ(r.kills, 1);
  EXPECT_TRUE(r.flow->closed);
  EXPECT_EQ(r.log, std::vector<std::string>{"exit:1"});
  EXPECT_TRUE(r.ptys.panes->map.empty());
}

// The scanner and the filter on their own.
std::vector<std::string> scan_all(std::initializer_list<std::string_view> batches, PumpInstant now = {}) {
  OutputScanner scanner;
  MetaFilter filter;
  std::vector<std::string> out;
  for (auto b : batches) {
    std::vector<OscEvent> events;
    scanner.scan(b, events);
    for (auto& e : filter.filter(events, now)) {
      auto j = pane_meta(1, e);
      out.push_back(j["kind"].get<std::string>() + ":" + j["value"].get<std::string>() + ":" +
                    j["extra"].get<std::string>());
    }
  }
  return out;
}

TEST(Scanner, SequencesAndTerminators) {
  using V = std::vector<std::string>;
  EXPECT_EQ(scan_all({"\x07"}), V{"bell::"});
  EXPECT_EQ(scan_all({"\x07 \x07"}), V{"bell::"});
  EXPECT_EQ(scan_all({"\x1b]0;x\x1b]0;y\x07"}), V{"title:y:"});
  EXPECT_EQ(scan_all({"\x1b]0;x\x1b\x1b]0;y\x07"}), V{"bell::"});
  EXPECT_EQ(scan_all({"\x1b]0;a\x1b\\"}), V{"title:a:"});
  // Only BEL and ESC \ end an OSC; the control characters inside leave the title.
  EXPECT_EQ(scan_all({"\x1b]0;a\x9c"
                      "b\x18"
                      "c\x07"}),
            V{"title:a\xEF\xBF\xBD"
              "bc:"});
  EXPECT_EQ(scan_all({"\x1b\x1b]0;a\x07"}), V{"title:a:"});
  EXPECT_EQ(scan_all({"\x1b", "]", "0;", "a", "\x1b", "\\"}), V{"title:a:"});
  EXPECT_EQ(scan_all({"\x1b]0;\x07"}), V{});  // an empty first title is no change
  EXPECT_EQ(scan_all({"\x1b]7;file://h/tmp/x\x07\x1b]133;D;-2\x07\x1b]7501;state=working:app=claude\x07"}),
            (V{"cwd:/tmp/x:", "prompt:D:-2", "agentState:working:claude"}));
}

TEST(Scanner, AnOscLongerThanTheLimitIsParsedFromItsStart) {
  std::string title(10000 - 2, 'x');
  auto out = scan_all({"\x1b]0;" + title + "\x07"});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], "title:" + std::string(kOscLimit - 2, 'x') + ":");
}

// Programs such as mc push the title on start (CSI 22 t) and pop it on exit
// (CSI 23 t): the pane gets the title it had before back.
TEST(Scanner, TitleStack) {
  using V = std::vector<std::string>;
  struct Case {
    std::vector<std::string> batches;
    V titles;
  } cases[] = {
      {{"\x1b]0;shell\x07\x1b[22;0t\x1b]0;mc\x07\x1b[23;0t"}, {"title:shell:", "title:mc:", "title:shell:"}},
      {{"\x1b]2;a\x07\x1b[2", "2t\x1b]2;b\x07\x1b", "[23", ";2t"}, {"title:a:", "title:b:", "title:a:"}},
      {{"\x1b]0;a\x07\x1b[22t\x1b[1;31mred\x1b[0m\x1b]0;b\x07\x1b[23t"}, {"title:a:", "title:b:", "title:a:"}},
      // The icon name alone is not the pane's title.
      {{"\x1b]0;a\x07\x1b[22;1t\x1b]0;b\x07\x1b[23;1t"}, {"title:a:", "title:b:"}},
      // Popping an empty stack changes nothing; a title pushed before any was
      // set comes back empty.
      {{"\x1b]0;a\x07\x1b[23t"}, {"title:a:"}},
      {{"\x1b[22t\x1b]0;vim\x07\x1b[23t"}, {"title:vim:", "title::"}},
      // Other sequences, cancelled ones and over-long ones do nothing.
      {{"\x1b]0;a\x07\x1b[22t\x1b]0;b\x07\x1b[2\x18"
        "3t\x1b[" +
        std::string(40, '2') + "3t"},
       {"title:a:", "title:b:"}},
      {{"\x1b]0;a\x07\x1b[22t\x1b]0;b\x07\x1b[?23t\x1b[23;0;5t\x1b[8;23t"}, {"title:a:", "title:b:"}},
  };
  for (auto& c : cases) {
    std::vector<std::string> out;
    OutputScanner scanner;
    MetaFilter filter;
    for (const auto& batch : c.batches) {
      std::vector<OscEvent> events;
      scanner.scan(batch, events);
      for (auto& e : filter.filter(events, PumpInstant{})) {
        auto j = pane_meta(1, e);
        out.push_back(j["kind"].get<std::string>() + ":" + j["value"].get<std::string>() + ":" +
                      j["extra"].get<std::string>());
      }
    }
    EXPECT_EQ(out, c.titles) << c.batches[0];
  }
}

TEST(Scanner, TheTitleStackKeepsTheNewestTen) {
  std::string out;
  for (int i = 0; i < 12; ++i) out += "\x1b]0;t" + std::to_string(i) + "\x07\x1b[22t";
  out += "\x1b]0;top\x07";
  for (int i = 0; i < 12; ++i) out += "\x1b[23t";
  std::vector<std::string> expected;
  for (int i = 0; i < 12; ++i) expected.push_back("title:t" + std::to_string(i) + ":");
  expected.push_back("title:top:");
  for (int i = 11; i >= 2; --i) expected.push_back("title:t" + std::to_string(i) + ":");
  EXPECT_EQ(scan_all({out}), expected);
}

// A bell inside a control sequence still rings, as the terminal runs it.
TEST(Scanner, ABellInsideAControlSequenceRings) {
  EXPECT_EQ(scan_all({"\x1b[3\x07"
                      "1m"}),
            std::vector<std::string>{"bell::"});
}

TEST(Filter, RateLimits) {
  struct Case {
    std::string first, second;
    milliseconds gap;
    size_t events;
  } cases[] = {
      {"\x07", "\x07", 100ms, 1},
      {"\x07", "\x07", 250ms, 2},
      {"\x07", "\x07", 300ms, 2},
      {"\x1b]9;a\x07", "\x1b]9;b\x07", 1000ms, 1},
      {"\x1b]9;a\x07", "\x1b]777;notify;t;b\x07", 1500ms, 2},
      {"\x1b]0;t\x07", "\x1b]0;t\x07", 60000ms, 1},
      {"\x1b]7;file:///a\x07", "\x1b]7;file:///a\x07", 60000ms, 1},
      {"\x1b]7501;state=busy\x07", "\x1b]7501;state=busy:app=x\x07", 100ms, 1},
      {"\x1b]7501;state=busy\x07", "\x1b]7501;state=idle\x07", 100ms, 2},
      {"\x1b]133;D;0\x07", "\x1b]133;D;1\x07", 100ms, 1},
      {"\x1b]133;D\x07", "\x1b]133;A\x07", 100ms, 2},
      {"\x1b]133;D\x07", "\x1b]133;D\x07", 250ms, 2},
  };
  for (auto& c : cases) {
    OutputScanner scanner;
    MetaFilter filter;
    std::vector<OscEvent> events;
    scanner.scan(c.first, events);
    size_t n = filter.filter(events, PumpInstant{}).size();
    events.clear();
    scanner.scan(c.second, events);
    n += filter.filter(events, PumpInstant{} + c.gap).size();
    EXPECT_EQ(n, c.events) << c.first << " / " << c.second << " after " << c.gap.count() << " ms";
  }
}

}  // namespace
}  // namespace corvane
