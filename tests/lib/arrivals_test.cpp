// The page's messages in the order it sent them, when some bodies come
// later (parsed on a worker, or sent apart as uploads); the size limit on
// what is read; answers too large for a reply, kept until the page asks.
#include "core/arrivals.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/commands.h"
#include "core/answer_store.h"

namespace corvane {
namespace {

// Records what is dispatched and how each message is answered.
struct Log {
  std::vector<std::string> dispatched;
  std::vector<std::string> answered;
  Arrivals arrivals{[this](Json m, const Responder& respond) {
    dispatched.push_back(m.is_object() ? m.value("cmd", "?") : m.dump());
    respond(true, "null");
  }};
  Responder answer(std::string name) {
    return [this, name](bool ok, std::string json) { answered.push_back(name + (ok ? " ok" : " failed " + json)); };
  }
};

Json cmd(const char* name) { return Json{{"cmd", name}}; }

// Every order in which the bodies may come: the messages still go in the
// order sent, and none waits longer than the message before it.
TEST(Arrivals, MessagesGoInTheOrderSentWhicheverBodyComesFirst) {
  // Sent: a (upload t1), b (in the message), c (parsed on a worker), d (upload t2).
  // Then the three late bodies, in each of their six orders, with t2's
  // upload possibly before its message.
  std::vector<std::vector<char>> orders = {{'1', 'c', '2'}, {'1', '2', 'c'}, {'c', '1', '2'},
                                           {'c', '2', '1'}, {'2', '1', 'c'}, {'2', 'c', '1'}};
  for (bool upload_first : {false, true}) {
    for (const auto& order : orders) {
      Log log;
      if (upload_first) log.arrivals.upload_arrived("t2", cmd("d"));
      log.arrivals.add_upload("t1", log.answer("a"));
      log.arrivals.add(cmd("b"), log.answer("b"));
      uint64_t c = log.arrivals.add_parsing(log.answer("c"));
      log.arrivals.add_upload("t2", log.answer("d"));
      EXPECT_TRUE(log.dispatched.empty());
      for (char body : order) {
        if (body == '1') log.arrivals.upload_arrived("t1", cmd("a"));
        if (body == 'c') log.arrivals.parsed(c, cmd("c"));
        if (body == '2' && !upload_first) log.arrivals.upload_arrived("t2", cmd("d"));
      }
      EXPECT_EQ(log.dispatched, (std::vector<std::string>{"a", "b", "c", "d"}))
          << "order " << std::string(order.begin(), order.end()) << (upload_first ? ", t2 first" : "");
      EXPECT_EQ(log.arrivals.waiting(), 0u);
      EXPECT_EQ(log.arrivals.uploads_held(), 0u);
    }
  }
}

// An upload that fails, one claimed twice, an error read from the body, and
// the page going away: each message is answered once, and what follows goes on.
TEST(Arrivals, EveryMessageIsAnsweredOnceAndTheRestGoOn) {
  Log log;
  log.arrivals.add_upload("lost", log.answer("lost"));
  log.arrivals.add(cmd("after lost"), log.answer("after lost"));
  log.arrivals.upload_failed("lost");
  log.arrivals.upload_failed("lost");
  log.arrivals.add_upload("twice", log.answer("first claim"));
  log.arrivals.add_upload("twice", log.answer("second claim"));
  log.arrivals.upload_arrived("twice", cmd("twice"));
  log.arrivals.upload_arrived("big", fail(message_too_large_text(70u << 20)));
  log.arrivals.add_upload("big", log.answer("big"));
  // Failed before its message came: the message is answered with the failure.
  log.arrivals.upload_failed("early");
  log.arrivals.add_upload("early", log.answer("early"));
  log.arrivals.add_upload("gone", log.answer("gone"));
  uint64_t parsing = log.arrivals.add_parsing(log.answer("parsing"));
  log.arrivals.reset("the page went away");
  log.arrivals.parsed(parsing, cmd("late"));
  log.arrivals.upload_arrived("gone", cmd("late upload"));
  EXPECT_EQ(log.dispatched, (std::vector<std::string>{"after lost", "twice"}));
  EXPECT_EQ(log.answered, (std::vector<std::string>{
                              "lost failed \"the message's body did not reach the window\"",
                              "after lost ok",
                              "first claim ok",
                              "second claim failed \"the message's upload was already taken\"",
                              "big failed \"message too large (73400320 bytes; at most 67108864)\"",
                              "early failed \"the message's body did not reach the window\"",
                              "gone failed \"the page went away\"",
                              "parsing failed \"the page went away\"",
                          }));
  // An upload nobody asked for is held until its message or the page's end.
  EXPECT_EQ(log.arrivals.uploads_held(), 1u);
  log.arrivals.reset("again");
  EXPECT_EQ(log.arrivals.uploads_held(), 0u);
}

// A real pipe as the body's source, written by another thread in pieces.
Result<ReadBody> read_from_pipe(uint64_t size, size_t limit) {
  int fds[2];
  if (pipe(fds) != 0) return fail("no pipe");
  std::thread writer([fd = fds[1], size] {
    std::string piece(100000, 'x');
    for (uint64_t left = size; left > 0;) {
      size_t n = static_cast<size_t>(std::min<uint64_t>(left, piece.size()));
      ssize_t w = write(fd, piece.data(), n);
      if (w <= 0) break;
      left -= static_cast<uint64_t>(w);
    }
    close(fd);
  });
  auto r = read_body([fd = fds[0]](char* to, size_t n) -> long { return static_cast<long>(read(fd, to, n)); }, limit);
  writer.join();
  close(fds[0]);
  return r;
}

TEST(Arrivals, ABodyOverTheLimitIsCountedNotKept) {
  struct Case {
    uint64_t size;
    size_t limit;
    bool too_large;
  };
  for (Case c : {Case{0, 1000, false}, Case{999, 1000, false}, Case{1000, 1000, false}, Case{1001, 1000, true},
                 Case{3u << 20, 1u << 20, true}, Case{kPageMessageLimit, kPageMessageLimit, false},
                 Case{kPageMessageLimit + 1, kPageMessageLimit, true}}) {
    auto r = read_from_pipe(c.size, c.limit);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->size, c.size);
    EXPECT_EQ(r->too_large, c.too_large) << c.size;
    EXPECT_EQ(r->bytes.size(), c.too_large ? 0 : c.size);
  }
  // A read that fails.
  int calls = 0;
  auto broken = read_body([&](char*, size_t n) -> long { return ++calls == 1 ? static_cast<long>(n) : -1; });
  EXPECT_FALSE(broken);
}

ReadBody part_of(std::string bytes) { return ReadBody{bytes, bytes.size(), false}; }

// The parts of one body come in any order and are joined in theirs; the
// limit counts them all together.
TEST(Arrivals, AnUploadsPartsAreJoinedInTheirOrderAndCountedTogether) {
  std::string text = Json{{"cmd", "clipboard_write"}, {"args", {{"text", std::string(1000, 'q') + "\u00e9"}}}}.dump();
  for (std::vector<size_t> order : {std::vector<size_t>{0, 1, 2}, {2, 1, 0}, {1, 0, 2}}) {
    UploadParts parts;
    std::optional<Result<WholeUpload>> whole;
    for (size_t i : order) {
      EXPECT_FALSE(whole) << "whole before its last part";
      size_t from = i * text.size() / 3, to = (i + 1) * text.size() / 3;
      whole = parts.add({"t", i, 3}, part_of(text.substr(from, to - from)));
    }
    ASSERT_TRUE(whole && *whole);
    EXPECT_EQ(upload_body_of(std::move(*whole)).value(), Json::parse(text));
    EXPECT_EQ(parts.held(), 0u);
  }
  // Two parts of 40 MiB: each within the limit, too large together, and not kept.
  UploadParts parts;
  ReadBody forty{std::string(), 40u << 20, false};
  EXPECT_FALSE(parts.add({"big", 1, 2}, forty));
  auto big = parts.add({"big", 0, 2}, forty);
  ASSERT_TRUE(big && *big);
  EXPECT_EQ(upload_body_of(std::move(*big)).error(), "message too large (83886080 bytes; at most 67108864)");
  // One part read over the limit on its own.
  auto one = parts.add({"one", 0, 1}, read_from_pipe(kPageMessageLimit + 1, kPageMessageLimit));
  ASSERT_TRUE(one && *one);
  EXPECT_EQ(upload_body_of(std::move(*one)).error(), "message too large (67108865 bytes; at most 67108864)");
  // Parts that do not fit together, a part that could not be read, a body that is no JSON.
  EXPECT_FALSE(parts.add({"odd", 0, 3}, part_of("{")));
  auto odd = parts.add({"odd", 1, 2}, part_of("}"));
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->error(), "the message's body did not reach the window whole");
  EXPECT_FALSE(parts.add({"again", 0, 2}, part_of("{")));
  EXPECT_EQ(parts.add({"again", 0, 2}, part_of("{"))->error(), "the message's body did not reach the window whole");
  EXPECT_EQ(parts.add({"unread", 0, 1}, fail("the message could not be read"))->error(),
            "the message could not be read");
  EXPECT_TRUE(upload_body_of(parts.add({"half", 0, 1}, part_of("{\"cmd\":")).value()).value().is_discarded());
  EXPECT_EQ(parts.held(), 0u);
}

TEST(Arrivals, OnlyUploadPathsOfPlainTokensAreUploads) {
  auto part = upload_part("/__upload__/4503599627370-17/2/5");
  ASSERT_TRUE(part);
  EXPECT_EQ(part->token, "4503599627370-17");
  EXPECT_EQ(part->index, 2u);
  EXPECT_EQ(part->count, 5u);
  for (const char* path : {"/__upload__/", "/__upload__/t", "/__upload__/t/0", "/__upload__/t/0/", "/__upload__/t/1/1",
                           "/__upload__/t/0/0", "/__upload__/t/-1/2", "/__upload__/t/0/1/", "/__upload__/t/0/1/2",
                           "/__upload__/../0/1", "/__upload__/a%2f/0/1", "/__upload__/t/0/99999", "/__upload__//0/1",
                           "/__channel__/3", "/index.html", "__upload__/t/0/1", "/__upload__/t 2/0/1"})
    EXPECT_FALSE(upload_part(path)) << path;
  EXPECT_FALSE(upload_part("/__upload__/" + std::string(65, '1') + "/0/1"));
}

// A pane's writes, resizes and acknowledgements keep their order among
// themselves; everything else keeps its own. A key typed into one pane goes
// past a big paste into another and a big copy still on their way, never
// past the paste into its own pane.
TEST(Arrivals, APanesMessagesWaitOnlyForThatPanesAndTheRestForTheRest) {
  ASSERT_TRUE(install_commands());
  Log log;
  auto write = [](int id, const char* data) {
    return Json{{"cmd", "pty_write"}, {"args", {{"id", id}, {"data", data}}}};
  };
  log.arrivals.add_upload("paste", log.answer("paste into 2"), lane_of("pty_write", &*Json::parse("[2]").begin()));
  log.arrivals.add_upload("copy", log.answer("copy"), lane_of("clipboard_write", nullptr));
  log.arrivals.add(write(1, "k1"), log.answer("key into 1"));
  log.arrivals.add(write(2, "k2"), log.answer("key into 2"));
  log.arrivals.add(Json{{"cmd", "pty_ack"}, {"args", {{"id", 2}, {"bytes", 10}}}}, log.answer("ack of 2"));
  log.arrivals.add(Json{{"cmd", "pty_resize"}, {"args", {{"id", 1}, {"cols", 80}, {"rows", 24}}}},
                   log.answer("resize of 1"));
  log.arrivals.add(cmd("save_json"), log.answer("save"));
  EXPECT_EQ(log.answered, (std::vector<std::string>{"key into 1 ok", "resize of 1 ok"}));
  log.arrivals.upload_arrived("copy", cmd("clipboard_write"));
  EXPECT_EQ(log.answered, (std::vector<std::string>{"key into 1 ok", "resize of 1 ok", "copy ok", "save ok"}));
  log.arrivals.upload_arrived("paste", write(2, "a big paste"));
  EXPECT_EQ(log.answered, (std::vector<std::string>{"key into 1 ok", "resize of 1 ok", "copy ok", "save ok",
                                                    "paste into 2 ok", "key into 2 ok", "ack of 2 ok"}));
  // A message parsed elsewhere holds every lane until its own is found.
  log.arrivals.add(write(3, "before"), log.answer("3 before"));
  uint64_t big = log.arrivals.add_parsing(log.answer("big write into 3"));
  log.arrivals.add(write(1, "k"), log.answer("key into 1, after"));
  log.arrivals.add(write(3, "k"), log.answer("key into 3, after"));
  EXPECT_EQ(log.answered.size(), 8u);
  std::string text = write(3, "a big write").dump();
  log.arrivals.lane_found(big, outline_message(text).lane);
  EXPECT_EQ(log.answered.back(), "key into 1, after ok");
  log.arrivals.parsed(big, parse_message(text));
  EXPECT_EQ(log.answered.back(), "key into 3, after ok");
  EXPECT_EQ(log.answered[log.answered.size() - 2], "big write into 3 ok");
  // An upload's body of another lane than its message named.
  log.arrivals.add_upload("liar", log.answer("liar"), "pane 4");
  log.arrivals.upload_arrived("liar", write(5, "x"));
  EXPECT_EQ(log.answered.back(), "liar failed \"the message's body is not the one its message named\"");
  // A body that is no JSON at all is answered as what it is, whatever lane.
  log.arrivals.add_upload("garbled", log.answer("garbled"), "pane 4");
  log.arrivals.upload_arrived("garbled", parse_message("{\"cmd\":"));
  EXPECT_EQ(log.answered.back(), "garbled ok");
  EXPECT_EQ(log.dispatched.back(), "<discarded>");
  // The lane read from a message's text before it is parsed.
  for (auto [t, lane] : std::vector<std::pair<std::string, std::string>>{
           {R"({"cmd":"pty_write","args":{"id":12,"data":"x"}})", "pane 12"},
           {R"( { "args" : { "data" : "\"}{[", "id" : 12 } , "cmd" : "pty_ack" } )", "pane 12"},
           {R"({"cmd":"pty_write","args":{"id":1.5,"data":"x"}})", ""},
           {R"({"cmd":"pty_write","args":{"id":-1,"data":"x"}})", ""},
           {R"({"cmd":"clipboard_write","args":{"id":3,"text":"x"}})", ""},
           {R"({"cmd":"pty_write","args":{"id":3,"data":"x"})", ""},
           {R"([{"cmd":"pty_write","args":{"id":3}}])", ""}})
    EXPECT_EQ(outline_message(t).lane, lane) << t;
  // A pane id that is no number, or a command that is not a pane's: the common lane.
  EXPECT_EQ(lane_of(Json{{"cmd", "pty_write"}, {"args", {{"id", "2"}}}}), "");
  EXPECT_EQ(lane_of(Json{{"cmd", "git_info"}, {"args", {{"id", 2}}}}), "");
  EXPECT_EQ(lane_of(write(7, "x")), "pane 7");
}

// Hostile messages as the window gets them (a large one parsed on a worker
// once its lane is read, a small one at once), each followed at once by a
// key typed into a pane:
// the key goes without waiting, and the message is answered with what was
// wrong with it; nothing nested too deep is built. Prints the longest time
// a key waited and the slowest answer.
TEST(Arrivals, NoMessageHoldsAKeyAndTooDeepIsRefusedBeforeItIsBuilt) {
  ASSERT_TRUE(install_commands());
  const std::string malformed = "malformed command message";
  std::string objects;
  for (int i = 0; i < 1000000; ++i) objects += "{\"a\":";
  objects += "1" + std::string(1000000, '}');
  struct Case {
    std::string what;
    std::string text;
    std::string answer;  // "ok" when dispatched
  };
  std::vector<Case> cases = {
      {"ten million nested brackets (20 MB)", std::string(10000000, '[') + std::string(10000000, ']'), malformed},
      {"a million nested objects in an argument",
       R"({"args":{"name":"s","value":)" + objects + R"(},"cmd":"save_json"})",
       "invalid args `value` for command `save_json`: nested deeper than 512 levels"},
      {"ten million brackets as the arguments",
       R"({"cmd":"pty_ack","args":)" + std::string(10000000, '[') + std::string(10000000, ']') + "}",
       "invalid args `args` for command `pty_ack`: nested deeper than 512 levels"},
      {"ten million brackets beside the arguments",
       R"({"cmd":"pty_ack","args":{"id":1},"x":)" + std::string(10000000, '[') + std::string(10000000, ']') + "}",
       malformed},
      {"ten million brackets, never closed", R"({"cmd":"pty_ack","args":{"id":)" + std::string(10000000, '['),
       malformed},
      {"513 brackets in an argument, after escaped quotes",
       R"({"cmd":"git_info","args":{"path":"\"[\\","v":)" + std::string(513, '[') + std::string(513, ']') + "}}",
       "invalid args `v` for command `git_info`: nested deeper than 512 levels"},
      {"512 brackets in an argument",
       R"({"cmd":"git_info","args":{"v":)" + std::string(512, '[') + std::string(512, ']') + "}}", "ok"},
      {"brackets inside a 20 MB string",
       R"({"cmd":"clipboard_write","args":{"text":")" + std::string(20000000, '[') + "\"}}", "ok"},
      {"a 33 MiB value", R"({"cmd":"save_json","args":{"name":"s","value":")" + std::string(33u << 20, 'v') + "\"}}",
       "ok"},
      {"20 MB that is no JSON", std::string(20000000, 'x'), "malformed command message"},
      {"half a message", R"({"cmd":"pty_write","args":{"id":1,"data":")", "malformed command message"},
  };
  double longest_key_ms = 0, slowest_answer_ms = 0;
  std::string longest_key_row, slowest_row;
  for (const Case& c : cases) {
    std::vector<std::string> answers;
    bool key_went = false;
    Arrivals arrivals{[&](Json m, const Responder& respond) {
      if (!m.is_object() || !m.contains("cmd")) return respond(false, "\"malformed command message\"");
      if (m["cmd"] == "pty_write" && m["args"]["data"] == "typed") key_went = true;
      respond(true, "null");
    }};
    auto start = std::chrono::steady_clock::now();
    auto on_answer = [&](bool ok, std::string json) {
      answers.push_back(ok ? "ok" : Json::parse(json).get<std::string>());
      double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      if (ms > slowest_answer_ms) slowest_answer_ms = ms, slowest_row = c.what;
    };
    std::thread worker;
    std::optional<UploadBody> parsed_off_main;
    uint64_t handle = 0;
    if (c.text.size() > kParseOnMainLimit) {
      handle = arrivals.add_parsing(on_answer);
      MessageOutline outline = outline_message(c.text);
      arrivals.lane_found(handle, outline.lane);
      worker = std::thread([&] { parsed_off_main = parse_message(c.text); });
    } else {
      arrivals.add(parse_message(c.text), on_answer);
    }
    auto typed = std::chrono::steady_clock::now();
    arrivals.add(parse_message(R"({"cmd":"pty_write","args":{"id":9,"data":"typed"}})"), [](bool, std::string) {});
    double key_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - typed).count();
    EXPECT_TRUE(key_went) << c.what << ": the key waited";
    if (key_ms > longest_key_ms) longest_key_ms = key_ms, longest_key_row = c.what;
    if (worker.joinable()) {
      worker.join();
      arrivals.parsed(handle, std::move(*parsed_off_main));
    }
    EXPECT_EQ(answers, std::vector<std::string>{c.answer}) << c.what;
  }
  std::printf("hostile messages: longest key stall %.2f ms (%s); slowest answer %.0f ms (%s)\n", longest_key_ms,
              longest_key_row.c_str(), slowest_answer_ms, slowest_row.c_str());
}

TEST(AnswerStore, AnAnswerIsTakenOnceByThePageItWasFor) {
  AnswerStore store;
  uint64_t a = store.put(3, "answer a");
  uint64_t b = store.put(3, "answer b");
  uint64_t old = store.put(2, "an earlier page's");
  EXPECT_FALSE(store.take(4, a)) << "another page";
  EXPECT_EQ(store.take(3, a), "answer a");
  EXPECT_FALSE(store.take(3, a)) << "taken twice";
  store.forget_before(3);
  EXPECT_FALSE(store.take(2, old));
  EXPECT_EQ(store.held(), 1u);
  EXPECT_EQ(store.take(3, b), "answer b");
}

TEST(AnswerStore, AnAnswerGoesInPiecesThenTheChannelEnds) {
  std::string text;
  for (int i = 0; i < 100000; ++i) text += "line " + std::to_string(i) + " \xc3\xa9\n";
  for (size_t piece : {size_t(1), size_t(7), size_t(4096), text.size(), text.size() + 1}) {
    std::vector<std::string> got;
    int ends = 0;
    ByteChannel ch{[&](std::string_view bytes) {
                     got.emplace_back(bytes);
                     return ends == 0;
                   },
                   [&] { ++ends; }};
    // Pieces of one byte: only the first thousand, the rest is the same loop.
    std::string_view sent = piece == 1 ? std::string_view(text).substr(0, 1000) : std::string_view(text);
    EXPECT_TRUE(send_in_pieces(ch, sent, piece));
    EXPECT_EQ(ends, 1);
    std::string joined;
    for (auto& g : got) {
      EXPECT_LE(g.size(), piece);
      joined += g;
    }
    EXPECT_EQ(joined, sent);
    EXPECT_EQ(got.size(), (sent.size() + piece - 1) / piece);
  }
  // The page's end gone after two pieces: nothing more is sent, the end still is.
  int sends = 0, ends = 0;
  ByteChannel gone{[&](std::string_view) { return ++sends < 2; }, [&] { ++ends; }};
  EXPECT_FALSE(send_in_pieces(gone, text, 1000));
  EXPECT_EQ(sends, 2);
  EXPECT_EQ(ends, 1);
  // An answer that is not there: the channel ends empty.
  ByteChannel empty{[&](std::string_view) { return ++sends, true; }, [&] { ++ends; }};
  EXPECT_TRUE(send_in_pieces(empty, "", 1000));
  EXPECT_EQ(sends, 2);
  EXPECT_EQ(ends, 2);
}

}  // namespace
}  // namespace corvane
