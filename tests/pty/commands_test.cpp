// The pane commands through the dispatcher.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "app/commands.h"
#include "catalog/catalog.h"
#include "core/dispatcher.h"
#include "platform/pty.h"
#include "pty/commands.h"
#include "pty/pane_fixture.h"
#include "pty/pump.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

// Calls each command by name through the dispatcher with a SharedState, so the tests go through
// the same path as any other caller.
class PaneCommands : public ::testing::Test {
 protected:
  // install_commands has to succeed before call_command can find any name. `state` keeps raw
  // pointers to `page.ptys` and `catalog`, so both must outlive every call.
  void SetUp() override {
    ASSERT_TRUE(install_commands());
    state.ptys = &page.ptys;
    state.catalog = &catalog;
  }
  // A name the dispatcher doesn't know fails the test with that name and yields a not-ok answer
  // with empty JSON, so the checks that follow still have something to compare.
  Answer call(std::string_view name, Json args) {
    auto a = call_command(name, std::move(args), &state);
    EXPECT_TRUE(a) << name;
    return a.value_or(Answer{false, ""});
  }
  // A registered pane without a process: its write thread has ended and its
  // console has gone.
  void add_finished_pane(uint32_t id) {
    // With its receiver closed, the pane's input rejects every write; the commands turn that into
    // "has closed". The tests that use this pane clear the map themselves, or the page's
    // destructor would wait its full 10 s for the registry to empty.
    auto input = std::make_shared<InputChannel>();
    input->close_receiver();
    page.ptys.panes->map[id] = std::make_shared<PaneHandle>(InputSender(input), std::nullopt,
                                                            std::make_shared<FlowControl>(), nullptr, [] {});
  }

  test::FakePage page;
  Catalog catalog;
  SharedState state;
};

// For an unknown id, write, resize and kill are errors, while ack and in_sight answer null. Id 0
// is no exception. A reset with no panes answers the count 0.
TEST_F(PaneCommands, UnknownPanes) {
  struct Case {
    const char* name;
    Json args;
    Answer answer;
  } cases[] = {
      {"pty_write", {{"id", 999u}, {"data", "x"}}, {false, "\"pane 999 not found\""}},
      {"pty_write_binary", {{"id", 999u}, {"data", "x"}}, {false, "\"pane 999 not found\""}},
      {"pty_resize", {{"id", 999u}, {"cols", 80u}, {"rows", 24u}}, {false, "\"pane 999 not found\""}},
      {"pty_ack", {{"id", 999u}, {"bytes", 10u}}, {true, "null"}},
      {"pty_in_sight", {{"id", 999u}, {"inSight", false}}, {true, "null"}},
      {"pty_kill", {{"id", 999u}}, {false, "\"pane 999 not found\""}},
      {"pty_kill", {{"id", 0u}}, {false, "\"pane 0 not found\""}},
      {"pty_reset", Json::object(), {true, "0"}},
  };
  for (auto& c : cases) {
    auto a = call(c.name, c.args);
    EXPECT_EQ(a.ok, c.answer.ok) << c.name;
    EXPECT_EQ(a.json, c.answer.json) << c.name;
  }
}

// A kill asks for the pane's end: done already for a pane that has ended
// and left the registry, never done for an id no pane ever had.
TEST_F(PaneCommands, KillingAPaneThatHasEndedIsDoneAlready) {
  // A counter of 3 means ids 1 to 3 were handed out. Id 2 isn't registered, so it counts as ended
  // and the kill answers null. Id 4 was never issued, so it is not found. The counter is put back
  // afterwards.
  page.ptys.next_id->store(3);
  EXPECT_EQ(call("pty_kill", {{"id", 2u}}).json, "null");
  EXPECT_EQ(call("pty_kill", {{"id", 4u}}).json, "\"pane 4 not found\"");
  page.ptys.next_id->store(0);
}

TEST_F(PaneCommands, APaneWhoseChildHasEnded) {
  add_finished_pane(5);
  EXPECT_EQ(call("pty_write", {{"id", 5u}, {"data", "ls\r"}}).json, "\"pane 5 has closed\"");
  EXPECT_EQ(call("pty_write_binary", {{"id", 5u}, {"data", "x"}}).json, "\"pane 5 has closed\"");
  // Resizing a pane without a console succeeds as a no-op, even with 0 rows.
  auto resized = call("pty_resize", {{"id", 5u}, {"cols", 4u}, {"rows", 0u}});
  EXPECT_TRUE(resized.ok);
  EXPECT_EQ(resized.json, "null");
  page.ptys.panes->map.clear();
}

TEST_F(PaneCommands, AckNeverGoesBelowZero) {
  add_finished_pane(6);
  auto flow = page.ptys.panes->map[6]->flow;
  flow->unacked = 100;
  // 100 - 40 leaves 60. The next 60 - 1000 clamps at 0 instead of wrapping around the unsigned
  // count.
  call("pty_ack", {{"id", 6u}, {"bytes", 40u}});
  EXPECT_EQ(flow->unacked, 60u);
  call("pty_ack", {{"id", 6u}, {"bytes", 1000u}});
  EXPECT_EQ(flow->unacked, 0u);
  page.ptys.panes->map.clear();
}

TEST_F(PaneCommands, APaneOutOfSightHasTheLowerPauseLevel) {
  add_finished_pane(7);
  auto flow = page.ptys.panes->map[7]->flow;
  EXPECT_EQ(flow->pause_bytes.load(), kPauseBytes);
  EXPECT_EQ(call("pty_in_sight", {{"id", 7u}, {"inSight", false}}).json, "null");
  EXPECT_EQ(flow->pause_bytes.load(), kHiddenPauseBytes);
  // A call without `inSight` is refused.
  EXPECT_FALSE(call("pty_in_sight", {{"id", 7u}}).ok);
  call("pty_in_sight", {{"id", 7u}, {"inSight", true}});
  EXPECT_EQ(flow->pause_bytes.load(), kPauseBytes);
  page.ptys.panes->map.clear();
}

TEST_F(PaneCommands, AnAcknowledgementToTheResumeLevelWakesThePausedPump) {
  add_finished_pane(8);
  auto flow = page.ptys.panes->map[8]->flow;
  // 5 << 20 is 5,242,880 bytes outstanding, so the pump must hold back its first chunk.
  flow->unacked = 5 << 20;
  auto chunks = std::make_shared<ChunkChannel>();
  auto exit = std::make_shared<ExitState>();
  exit->code = 0;
  std::atomic<bool> sent{false};
  auto out = std::make_shared<ByteChannel>();
  // Records any send. None may happen while 2 MiB is still outstanding.
  out->send = [&](std::string_view) {
    sent = true;
    return true;
  };
  // The real clock, telling the test when the pump has begun to wait, and
  // how often it has looked at the flow since.
  std::promise<void> paused;
  std::atomic<bool> told{false};
  std::atomic<int> waits{0};
  PumpClock clock = steady_pump_clock();
  auto slice = clock.wait;
  // Counts every wait the pump starts. The exchange fulfils the promise only once, because a
  // second set_value would throw.
  clock.wait = [&](std::unique_lock<std::mutex>& g, std::condition_variable& cv, std::chrono::milliseconds d) {
    ++waits;
    if (!told.exchange(true)) paused.set_value();
    slice(g, cv, d);
  };
  std::thread pump([&] { pty_emit_loop(EmitArgs{8, chunks, flow, out, page.ptys, exit, clock}); });
  chunks->send("abc");
  // Closing the sender after one chunk lets the loop end once "abc" has gone out, so join returns.
  chunks->close_sender();
  // The test acks only once the pump is waiting, so the ack has to wake a paused pump and isn't
  // simply seen before the pump paused.
  paused.get_future().wait();
  // 5 MiB - 3 MiB leaves 2 MiB outstanding.
  call("pty_ack", {{"id", 8u}, {"bytes", 3u << 20}});
  // A wait begun after the acknowledgement (or a send): the pump has looked
  // at it.
  const int before = waits.load();
  bool looked = false;
  // Polls every millisecond for up to 30 s. `looked` is assigned inside the condition, so it holds
  // the last result after a break.
  for (auto end = std::chrono::steady_clock::now() + 30s; !(looked = waits.load() > before || sent);) {
    if (std::chrono::steady_clock::now() > end) break;
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(looked) << "the pump never looked at the acknowledgement";
  EXPECT_FALSE(sent) << "2 MiB outstanding is still above the resume level";
  // 2 MiB - 1 MiB leaves 1 MiB, which must wake the pump. It sends "abc", sees the closed channel
  // and returns.
  call("pty_ack", {{"id", 8u}, {"bytes", 1u << 20}});
  pump.join();
  // Not the pause limit: that would have counted everything as acknowledged.
  std::lock_guard g(flow->lock);
  // 1,048,576 left plus the 3 bytes of "abc" that were just sent.
  EXPECT_EQ(flow->unacked, (1u << 20) + 3);
}

TEST_F(PaneCommands, WriteBinarySendsOneBytePerCharacter) {
  // `stty raw -echo` passes the bytes on unchanged and keeps them out of the output. `od` reads
  // exactly 5 bytes and prints them in hex.
  auto id = page.spawn_sh("stty raw -echo; echo ready; od -An -tx1 -N5");
  ASSERT_TRUE(id) << id.error();
  ASSERT_TRUE(page.wait_output(*id, "ready"));
  auto a = call("pty_write_binary", {{"id", *id}, {"data", "\x1b[A\xC3\xA9\xC5\x81"}});
  EXPECT_EQ(a.json, "null");
  ASSERT_TRUE(page.wait_exit(*id));
  EXPECT_NE(page.output(*id).find("1b 5b 41 e9 41"), std::string::npos) << page.output(*id);
}

TEST_F(PaneCommands, WriteSendsUtf8AndResetKillsEveryPane) {
  auto cat = page.spawn_sh("exec cat");
  auto sleeper = page.spawn_sh("sleep 999");
  ASSERT_TRUE(cat && sleeper);
  // The line shows up twice in the output: once as the terminal echoes it and once as cat prints
  // it, each with "\r\n".
  EXPECT_EQ(call("pty_write", {{"id", *cat}, {"data", "caf\xC3\xA9\n"}}).json, "null");
  // An empty write is accepted.
  EXPECT_EQ(call("pty_write", {{"id", *cat}, {"data", ""}}).json, "null");
  ASSERT_TRUE(page.wait_output(*cat, "caf\xC3\xA9\r\ncaf\xC3\xA9\r\n"));
  EXPECT_EQ(pane_pids(page.ptys).size(), 2u);
  // A reset answers the number of panes it killed. Each reports code 1, as a kill does, and then
  // leaves the registry.
  EXPECT_EQ(call("pty_reset", Json::object()).json, "2");
  for (uint32_t id : {*cat, *sleeper}) {
    auto exit = page.wait_exit(id);
    ASSERT_TRUE(exit);
    EXPECT_EQ((*exit)["code"], 1);
    EXPECT_TRUE(page.wait_removed(id));
  }
  EXPECT_TRUE(pane_pids(page.ptys).empty());
}

// Each UTF-8 character becomes one byte, the low byte of its code point. A NUL byte survives only
// because the strings carry an explicit length.
TEST(BytesOfCodePoints, LowEightBitsOfEachCharacter) {
  EXPECT_EQ(bytes_of_code_points("\x1b[A"), "\x1b[A");
  EXPECT_EQ(bytes_of_code_points("\xC3\xA9"), "\xE9");
  EXPECT_EQ(bytes_of_code_points("\xC5\x81"), "\x41");
  EXPECT_EQ(bytes_of_code_points("\xF0\x9F\x98\x80"), "\x00"s);
  EXPECT_EQ(bytes_of_code_points(std::string("a\0b", 3)), std::string("a\0b", 3));
}

}  // namespace
}  // namespace corvane
