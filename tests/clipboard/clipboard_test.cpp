#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "app/commands.h"
#include "clipboard/clipboard.h"
#include "clipboard/png.h"
#include "core/arrivals.h"
#include "core/dispatcher.h"
#include "core/events.h"
#include "platform/clipboard.h"
#include "platform/process.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"
#include "x_owner.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TempDir;

// One X server per test program, shared by its tests.
test::Xvfb& xvfb() {
  static test::Xvfb server;
  return server;
}

class Clipboard : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb().ok()) << "Xvfb did not start";
    ASSERT_TRUE(install_commands());
  }
  TempDir runtime;
  test::ScopedEnv env{"XDG_RUNTIME_DIR", runtime.path().string()};
};

std::string xclip_out() {
  platform::ProcessOptions o;
  o.argv = {"xclip", "-o", "-selection", "clipboard", "-t", "UTF8_STRING"};
  o.timeout = 10s;
  auto r = platform::run_process(o);
  return r && r->exit_code == 0 ? r->out : "<xclip failed>";
}

Picture test_picture() {
  Picture p{3, 2, {}};
  for (int i = 0; i < 6; ++i)
    p.rgba += std::string{char(i * 40), char(255 - i * 40), char(i), char(i == 0 ? 128 : 255)};
  return p;
}

std::string png_bytes(const Picture& p, const fs::path& scratch) {
  auto w = write_png(scratch, p);
  EXPECT_TRUE(w) << w.error();
  return test::read_file(scratch);
}

Json read_command() {
  auto a = call_command("clipboard_read", Json::object());
  EXPECT_TRUE(a && a->ok) << (a ? a->json : "");
  return a ? Json::parse(a->json) : Json();
}

TEST_F(Clipboard, ReadsTextAndPictures) {
  test::XOwner other;
  const Picture pic = test_picture();
  const std::string png = png_bytes(pic, runtime / "src.png");

  other.own({{"UTF8_STRING", "  hello\nworld  "}, {"image/png", png}});
  EXPECT_EQ(read_command(), (Json{{"text", "  hello\nworld  "}, {"imagePath", nullptr}}));
  EXPECT_FALSE(fs::exists(runtime.path() / "corvane") &&
               !fs::is_empty(runtime.path() / "corvane"));  // no picture written

  other.own({{"UTF8_STRING", std::string("abc\0def", 7)}});
  EXPECT_EQ(read_command()["text"], "abc");

  // Old pastes go at the next picture paste; look-alikes and younger ones stay.
  const fs::path folder = runtime.path() / "corvane";
  fs::create_directories(folder);
  fs::permissions(folder, fs::perms::owner_all);
  auto now = fs::file_time_type::clock::now();
  for (auto [name, age] : std::initializer_list<std::pair<const char*, std::chrono::hours>>{{"paste-1.png", 8 * 24h},
                                                                                            {"paste-2.png", 6 * 24h},
                                                                                            {"Paste-3.png", 8 * 24h},
                                                                                            {"paste-4.PNG", 8 * 24h},
                                                                                            {"paste.png", 8 * 24h}}) {
    test::write_file(folder / name, "x");
    fs::last_write_time(folder / name, now - age);
  }
  other.own({{"UTF8_STRING", ""}, {"image/png", png}});
  Json got = read_command();
  ASSERT_TRUE(got["imagePath"].is_string()) << got.dump();
  EXPECT_TRUE(got["text"].is_null());
  fs::path saved = got["imagePath"].get<std::string>();
  EXPECT_EQ(saved.parent_path(), folder);
  EXPECT_TRUE(saved.filename().string().starts_with("paste-"));
  auto back = decode_png(test::read_file(saved));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->width, 3u);
  EXPECT_EQ(back->height, 2u);
  EXPECT_EQ(back->rgba, pic.rgba);
  EXPECT_FALSE(fs::exists(folder / "paste-1.png"));
  for (auto name : {"paste-2.png", "Paste-3.png", "paste-4.PNG", "paste.png"})
    EXPECT_TRUE(fs::exists(folder / name)) << name;

  other.own({{"image/jpeg", "not a png"}});
  EXPECT_EQ(read_command(), (Json{{"text", nullptr}, {"imagePath", nullptr}}));
}

// xclip as the other program: it answers whatever target it is asked for
// with the bytes it holds, so only the targets it lists tell a picture from
// a text.
void xclip_in(const fs::path& file, const std::string& target) {
  platform::ProcessOptions o;
  o.argv = {"sh", "-c",   "exec xclip -selection clipboard -t \"$1\" -i \"$2\" >/dev/null 2>&1 </dev/null",
            "sh", target, file.string()};
  o.timeout = 10s;
  auto r = platform::run_process(o);
  ASSERT_TRUE(r && r->exit_code == 0) << "xclip did not start";
  for (int i = 0; i < 500; ++i) {
    auto t = platform::clipboard_targets();
    if (t && std::find(t->begin(), t->end(), target) != t->end()) return;
    std::this_thread::sleep_for(10ms);
  }
  FAIL() << "xclip never owned the clipboard";
}

TEST_F(Clipboard, PictureFromXclipIsPastedAsPicture) {
  const Picture pic = test_picture();
  const fs::path png = runtime / "shot.png";
  png_bytes(pic, png);
  xclip_in(png, "image/png");
  auto text = platform::clipboard_text();
  EXPECT_FALSE(text) << "read as text: " << text->substr(0, 8);
  Json got = read_command();
  ASSERT_TRUE(got["imagePath"].is_string()) << got.dump();
  EXPECT_TRUE(got["text"].is_null());
  auto back = decode_png(test::read_file(got["imagePath"].get<std::string>()));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->rgba, pic.rgba);

  // A text offered by xclip is still a text, and never taken for a picture.
  test::write_file(runtime / "note.txt", "not a picture");
  xclip_in(runtime / "note.txt", "UTF8_STRING");
  EXPECT_EQ(read_command(), (Json{{"text", "not a picture"}, {"imagePath", nullptr}}));
  EXPECT_FALSE(platform::clipboard_png());
}

TEST_F(Clipboard, ReadsOwnersWithoutUtf8String) {
  test::XOwner other;
  // Older programs offer Latin-1 STRING only; some offer only text/plain.
  other.own({{"STRING",
              "caf\xE9 \xA3"
              "5\n"}});
  EXPECT_EQ(read_command(), (Json{{"text", "caf\u00e9 \u00a35\n"}, {"imagePath", nullptr}}));
  other.own({{"text/plain", "plain \u00e9"}});
  EXPECT_EQ(read_command()["text"], "plain \u00e9");
  other.own({{"text/plain", "latin \xE9"}});
  EXPECT_EQ(read_command()["text"], "latin \u00e9");
  // UTF8_STRING wins over the older forms.
  other.own({{"STRING", "old"}, {"UTF8_STRING", "new \u00e9"}});
  EXPECT_EQ(read_command()["text"], "new \u00e9");
}

TEST_F(Clipboard, WriteThenReadBack) {
  for (std::string text : {std::string("h\u00e9llo, w\u00f6rld"), std::string(1 << 20, 'z') + "end", std::string()}) {
    auto w = call_command("clipboard_write", Json{{"text", text}});
    ASSERT_TRUE(w && w->ok) << (w ? w->json : "");
    EXPECT_EQ(w->json, "null");
    EXPECT_EQ(xclip_out(), text) << text.size();
    auto ours = platform::clipboard_text();
    ASSERT_TRUE(ours) << ours.error();
    EXPECT_EQ(*ours, text);
  }
  // Another program takes over: our text is gone.
  test::XOwner other;
  other.own({{"UTF8_STRING", "theirs"}});
  EXPECT_EQ(xclip_out(), "theirs");
}

// A copy and the paste right after it, as the page sends them (neither
// waits for the other's answer): the paste reads what was copied.
TEST_F(Clipboard, APasteRightAfterACopyReadsTheCopy) {
  struct Round {
    std::mutex lock;
    std::condition_variable done;
    int answers = 0;
    std::string read;
  };
  for (int i = 0; i < 40; ++i) {
    auto round = std::make_shared<Round>();
    auto answered = [round](bool, std::string) {
      std::lock_guard g(round->lock);
      ++round->answers;
      round->done.notify_all();
    };
    std::string text = "copy " + std::to_string(i);
    ASSERT_TRUE(invoke_handler({"clipboard_write", Json{{"text", text}}, nullptr, answered}));
    ASSERT_TRUE(invoke_handler({"clipboard_read", Json::object(), nullptr, [round](bool ok, std::string json) {
                                  std::lock_guard g(round->lock);
                                  Json got = Json::parse(json, nullptr, false);
                                  round->read = !ok ? "<failed " + json + ">"
                                                : got.is_object() && got["text"].is_string()
                                                    ? got["text"].get<std::string>()
                                                    : "<no text: " + json + ">";
                                  ++round->answers;
                                  round->done.notify_all();
                                }}));
    std::unique_lock g(round->lock);
    ASSERT_TRUE(round->done.wait_for(g, 30s, [&] { return round->answers == 2; }));
    ASSERT_EQ(round->read, text) << "round " << i;
  }
}

// A big copy whose body comes apart from its message, as the window takes
// it (read from a real pipe on a worker while the window's thread goes on),
// and the paste sent right after it: the paste waits for the copy and reads it.
TEST_F(Clipboard, APasteRightAfterABigCopySentApartReadsTheCopy) {
  // The window's thread: what the workers hand it, run in turn.
  struct Main {
    std::mutex lock;
    std::condition_variable more;
    std::deque<std::function<void()>> queue;
    void post(std::function<void()> fn) {
      std::lock_guard g(lock);
      queue.push_back(std::move(fn));
      more.notify_all();
    }
  } main;
  std::string read_back;
  int answers = 0;
  Arrivals arrivals([](Json m, const Responder& respond) {
    Json args = m.contains("args") ? std::move(m["args"]) : Json::object();
    ASSERT_TRUE(invoke_handler({m.value("cmd", ""), std::move(args), nullptr, respond}));
  });
  auto on_main = [&main](Responder r) {
    return [&main, r](bool ok, std::string json) { main.post([r, ok, json] { r(ok, json); }); };
  };
  std::string big;
  for (int i = 0; big.size() < (8u << 20); ++i) big += "copied line " + std::to_string(i) + " \xc3\xa9\n";
  std::string body = Json{{"cmd", "clipboard_write"}, {"args", {{"text", big}}}}.dump();
  arrivals.add_upload("copy-1", on_main([&](bool ok, std::string json) {
                        EXPECT_TRUE(ok) << json;
                        ++answers;
                      }));
  arrivals.add(Json{{"cmd", "clipboard_read"}}, on_main([&](bool ok, std::string json) {
                 Json got = Json::parse(json, nullptr, false);
                 read_back = ok && got.is_object() && got["text"].is_string()
                                 ? got["text"].get<std::string>()
                                 : "<no text: " + json.substr(0, 200) + ">";
                 ++answers;
               }));
  EXPECT_EQ(arrivals.waiting(), 2u) << "the paste went before the copy's body came";
  // Four parts, each through a pipe of its own and read on a thread of its own.
  constexpr size_t kParts = 4;
  UploadParts parts;
  std::vector<std::thread> threads;
  for (size_t i = 0; i < kParts; ++i) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::string_view piece = std::string_view(body).substr(i * body.size() / kParts,
                                                           (i + 1) * body.size() / kParts - i * body.size() / kParts);
    threads.emplace_back([fd = fds[1], piece] {
      for (size_t at = 0; at < piece.size();) {
        ssize_t n = write(fd, piece.data() + at, std::min<size_t>(piece.size() - at, 65536));
        if (n <= 0) break;
        at += static_cast<size_t>(n);
      }
      close(fd);
    });
    threads.emplace_back([fd = fds[0], i, &main, &arrivals, &parts, &threads] {
      auto read = std::make_shared<Result<ReadBody>>(
          read_body([fd](char* to, size_t n) -> long { return static_cast<long>(::read(fd, to, n)); }));
      close(fd);
      // The joining and parsing thread is started from the window's thread,
      // the only one that touches the list of threads.
      main.post([&main, &arrivals, &parts, &threads, read, i] {
        auto whole = parts.add({"copy-1", i, kParts}, std::move(*read));
        if (!whole) return;
        auto taken = std::make_shared<Result<WholeUpload>>(std::move(*whole));
        threads.emplace_back([&main, &arrivals, taken] {
          auto message = std::make_shared<UploadBody>(upload_body_of(std::move(*taken)));
          main.post([&arrivals, message] { arrivals.upload_arrived("copy-1", std::move(*message)); });
        });
      });
    });
  }
  {
    std::unique_lock g(main.lock);
    while (answers < 2) {
      ASSERT_TRUE(main.more.wait_for(g, 60s, [&] { return !main.queue.empty(); })) << "no answer";
      auto fn = std::move(main.queue.front());
      main.queue.pop_front();
      g.unlock();
      fn();
      g.lock();
    }
  }
  for (auto& t : threads) t.join();
  ASSERT_EQ(read_back.size(), big.size()) << read_back.substr(0, 200);
  EXPECT_TRUE(read_back == big);
}

// Another program asking for what we copied, request after request as a
// program trying the forms it knows does: each is answered at once, none is
// left waiting for the next one.
TEST_F(Clipboard, EveryRequestForOurTextIsAnswered) {
  ASSERT_TRUE(call_command("clipboard_write", Json{{"text", "ours"}})->ok);
  Display* d = XOpenDisplay(nullptr);
  ASSERT_TRUE(d);
  Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  const Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
  const Atom prop = XInternAtom(d, "PASTE", False);
  const Atom forms[] = {XInternAtom(d, "image/png", False), XInternAtom(d, "UTF8_STRING", False)};
  int unanswered = 0;
  for (int i = 0; i < 4000 && !unanswered; ++i) {
    XConvertSelection(d, clipboard, forms[i % 2], prop, w, CurrentTime);
    XFlush(d);
    XEvent ev;
    auto deadline = std::chrono::steady_clock::now() + 3s;
    while (!XCheckTypedWindowEvent(d, w, SelectionNotify, &ev)) {
      if (std::chrono::steady_clock::now() > deadline) {
        unanswered = i + 1;
        break;
      }
      pollfd p{ConnectionNumber(d), POLLIN, 0};
      poll(&p, 1, 10);
    }
    if (!unanswered && ev.xselection.property != None) XDeleteProperty(d, w, prop);
  }
  EXPECT_EQ(unanswered, 0) << "request " << unanswered << " was not answered";
  XCloseDisplay(d);
}

// Records "clipboard-changed" events.
struct Events {
  std::mutex lock;
  std::condition_variable cv;
  std::vector<Json> got;
  Events() {
    set_event_sink([this](std::string_view name, const std::string& json) {
      if (name != "clipboard-changed") return;
      std::lock_guard g(lock);
      got.push_back(Json::parse(json));
      cv.notify_all();
    });
  }
  ~Events() { set_event_sink(nullptr); }
  // The next event, or null after a few seconds.
  Json next(size_t index) {
    std::unique_lock g(lock);
    cv.wait_for(g, 5s, [&] { return got.size() > index; });
    return got.size() > index ? got[index] : Json();
  }
  size_t count() {
    std::lock_guard g(lock);
    return got.size();
  }
};

class Watcher : public Clipboard {
 protected:
  void SetUp() override {
    Clipboard::SetUp();
    other.emplace();
    set_clipboard_watch(true);
    thread = std::thread([this] { run_clipboard_watch(running, kInterval); });
    // The watcher's baseline is whatever is on the clipboard when it starts:
    // it has taken it before the test changes anything.
    for (int i = 0; i < 5000 && clipboard_watch_seen() < 0; ++i) std::this_thread::sleep_for(2ms);
    ASSERT_GE(clipboard_watch_seen(), 0);
  }
  void TearDown() override {
    running = false;
    if (thread.joinable()) thread.join();
  }
  // Takes the clipboard and waits until the watcher has dealt with the
  // change: reported it, or not.
  void change(std::map<std::string, std::string> offers) {
    uint32_t before = platform::clipboard_sequence();
    other->own(std::move(offers));
    for (int i = 0; i < 5000 && platform::clipboard_sequence() == before; ++i) std::this_thread::sleep_for(2ms);
    ASSERT_NE(platform::clipboard_sequence(), before) << "the clipboard never changed";
    caught_up();
  }
  // Waits until the watcher has dealt with every change made so far.
  static void caught_up() {
    const int64_t now = platform::clipboard_sequence();
    for (int i = 0; i < 15000 && clipboard_watch_seen() < now; ++i) std::this_thread::sleep_for(2ms);
    ASSERT_GE(clipboard_watch_seen(), now) << "the watcher never looked at the change";
  }
  static constexpr auto kInterval = 40ms;
  Events events;
  std::optional<test::XOwner> other;
  std::atomic<bool> running{true};
  std::thread thread;
};

TEST_F(Watcher, ReportsTextsOfOtherPrograms) {
  const std::string token = "ghp_" + std::string(36, 'a');
  size_t n = 0;
  // Each reported change is awaited before the next one, so that no two
  // changes fall into one poll; the unreported ones show by their absence.
  auto reported = [&](std::map<std::string, std::string> offers, const Json& want) {
    change(std::move(offers));
    Json got = events.next(n++);
    if (want.is_null()) EXPECT_EQ(got["text"].get<std::string>().size(), kClipboardReportLimit);
    else EXPECT_EQ(got, want);
  };
  reported({{"UTF8_STRING", "\n  copied  \n"}}, {{"text", "\n  copied  \n"}, {"sensitive", false}});
  reported({{"UTF8_STRING", token}}, {{"text", ""}, {"sensitive", true}});
  change({{"UTF8_STRING", " \t\n"}});                         // blank
  change({{"image/png", "\x89PNG"}});                           // no text
  reported({{"UTF8_STRING", std::string(kClipboardReportLimit, 'b')}}, nullptr);
  change({{"UTF8_STRING", std::string(kClipboardReportLimit + 1, 'c')}});  // too large
  change({{"UTF8_STRING", "kept"}, {"x-kde-passwordManagerHint", "secret"}});  // private
  reported({{"UTF8_STRING", "last"}}, {{"text", "last"}, {"sensitive", false}});
  EXPECT_EQ(events.count(), 4u) << events.got.back().dump().substr(0, 80);
}

TEST_F(Watcher, PictureFromXclipIsNotReportedAsText) {
  png_bytes(test_picture(), runtime / "shot.png");
  xclip_in(runtime / "shot.png", "image/png");
  caught_up();
  change({{"UTF8_STRING", "after the picture"}});
  EXPECT_EQ(events.next(0), (Json{{"text", "after the picture"}, {"sensitive", false}}));
  EXPECT_EQ(events.count(), 1u) << events.got.front().dump().substr(0, 80);
}

TEST_F(Watcher, ChangeWhileOffIsNeverReported) {
  auto off = call_command("clipboard_watch", Json{{"enabled", false}});
  ASSERT_TRUE(off && off->ok);
  change({{"UTF8_STRING", "while off"}});
  ASSERT_TRUE(call_command("clipboard_watch", Json{{"enabled", true}})->ok);
  EXPECT_EQ(events.count(), 0u);
  // Our own writes count like any other program's. Were the change made
  // while off reported late, it would come first.
  ASSERT_TRUE(call_command("clipboard_write", Json{{"text", "from us"}})->ok);
  EXPECT_EQ(events.next(0), (Json{{"text", "from us"}, {"sensitive", false}}));
  caught_up();
  EXPECT_EQ(events.count(), 1u);
  auto bad = call_command("clipboard_watch", Json{{"enabled", "yes"}});
  ASSERT_TRUE(bad);
  EXPECT_FALSE(bad->ok);
}

}  // namespace
}  // namespace corvane
