/*
 * Tests the command dispatcher from the outside. invoke_handler and call_command route a name to
 * its body, build_command_table checks each subsystem's declarations against the page's list, and
 * Call's argument readers turn bad payloads into exact error texts. SetUpTestSuite installs the
 * real table once for the whole suite. Several tests then replace single bodies with
 * set_command_body_for_tests before calling through the normal path, so what is checked is the
 * routing, the argument reading and the answering around those bodies. The last tests cover async
 * answer order, thrown exceptions, random payloads and moving a large text out of a payload.
 */
#include "core/dispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <map>
#include <random>
#include <regex>
#include <set>

#include "app/commands.h"
#include "explorer/launch_request.h"
#include "fatal/fatal.h"
#include "host/stores.h"
#include "support/temp_dir.h"

namespace corvane {
namespace {

// Test-only commands registered over real table entries whose bodies are
// not under test here.
class DispatcherTest : public ::testing::Test {
 protected:
  // Runs once before any test in the suite, so every test shares one installed table; a failure
  // stops setup with the installer's error text.
  static void SetUpTestSuite() {
    auto installed = install_commands();
    ASSERT_TRUE(installed) << installed.error();
  }
};

TEST_F(DispatcherTest, NamesThatAreNotCommandsAreNotHandled) {
  // Near misses of real names: a different case, a trailing space, a longer or cut-off name, one
  // extra letter, the empty string and a 21-letter name, a length that no command has.
  for (const char* name : {"PTY_ACK", "pty_ack ", "pty_acknowledge", "pty_ac", "abcdefghijklmnopqrstu", "", "x",
                           "home_dirs", "Home_dir"}) {
    // The responder fails the test if it is ever called, so an unhandled name must produce no
    // answer at all.
    Invoke inv{name, Json::object(), nullptr, [](bool, std::string) { FAIL() << "answered"; }};
    EXPECT_FALSE(invoke_handler(std::move(inv))) << name;
  }
  // The not-found text repeats the name exactly as it was given, case included.
  EXPECT_EQ(not_found_text("PTY_ACK"), "Command PTY_ACK not found");
}

// These counts fix the table's shape: 53 names, each 7 to 22 letters but never 21, and 17 of them
// Sync. Adding a command or changing its mode means updating these numbers.
TEST_F(DispatcherTest, TableHoldsFiftyThreeCommandsSeventeenSync) {
  auto names = command_names();
  EXPECT_EQ(names.size(), 53u);
  int sync = 0;
  for (auto n : names) {
    EXPECT_GE(n.size(), 7u);
    EXPECT_LE(n.size(), 22u);
    EXPECT_NE(n.size(), 21u);
    if (command_mode(n) == Mode::Sync) ++sync;
  }
  EXPECT_EQ(sync, 17);
}

// What the program checks at start: the table built from every subsystem's
// declarations holds each command the page calls, once.
TEST_F(DispatcherTest, EveryCommandThePageCallsIsDeclaredOnce) {
  // The build succeeds only when the declarations and the page's list agree.
  auto built = build_command_table(all_commands(), page_commands());
  ASSERT_TRUE(built) << built.error();
  std::map<std::string_view, int> declared;
  // Counting by name rather than collecting into a set is what lets a command declared twice show
  // up as 2.
  for (const auto& c : all_commands()) ++declared[c.name];
  for (auto name : page_commands()) EXPECT_EQ(declared[name], 1) << name;
  // Together with the loop above, equal sizes mean that no name is declared outside the page's
  // list.
  EXPECT_EQ(declared.size(), page_commands().size());
}

// The page's list is every command name its wrapper holds, whichever way it
// sends it: a call the build's reader missed would leave a command unchecked.
TEST_F(DispatcherTest, ThePagesListIsWhatItsWrapperCalls) {
  // CORVANE_SOURCE_DIR must come from the build, since the wrapper is read from the source tree
  // and not from an installed copy.
  std::string api = test::read_file(std::filesystem::path(CORVANE_SOURCE_DIR) / "page/src/host/host_api.ts");
  std::set<std::string> named;
  // Any double-quoted lowercase identifier counts, such as "pty_ack", so a wrapper string that is
  // not a command would also land in the set and fail the comparison.
  std::regex literal("\"([a-z][a-z_]*)\"");
  for (std::sregex_iterator it(api.begin(), api.end(), literal), end; it != end; ++it) named.insert((*it)[1]);
  EXPECT_EQ(named, std::set<std::string>(page_commands().begin(), page_commands().end()));
}

// A command declared twice, one the page calls but no subsystem declares, one
// declared that the page never calls, or one without a body: the table is
// refused, and the error names each.
TEST_F(DispatcherTest, ATableWithACommandTwiceOrMissingIsRefused) {
  // The checks look only at names and at whether a body is set, so a body that returns null is
  // enough here.
  auto body = [](Call&) -> Result<OJson> { return nullptr; };
  const std::vector<std::string_view> page = {"pty_ack", "home_dir", "app_info"};
  auto commands = [&] {
    return Commands{{"pty_ack", Mode::Sync, Lane::Pane, body},
                    {"home_dir", Mode::Sync, Lane::Shared, body},
                    {"app_info", Mode::Sync, Lane::Shared, body}};
  };
  // The untouched baseline must build, so that each case below fails only because of what it
  // plants.
  ASSERT_TRUE(build_command_table(commands(), page));
  struct Case {
    const char* what;
    std::function<void(Commands&)> plant;
    std::vector<std::string> faults;
  } cases[] = {
      {"twice",
       [&](Commands& c) { c.push_back({"home_dir", Mode::Async, Lane::Shared, body}); },
       {"command `home_dir` is declared more than once"}},
      {"not at all",
       [](Commands& c) { c.erase(c.begin() + 1); },
       {"command `home_dir`, which the page calls, is not declared"}},
      {"never called",
       [&](Commands& c) { c.push_back({"pty_nothing", Mode::Sync, Lane::Shared, body}); },
       {"command `pty_nothing` is declared but the page never calls it"}},
      {"no body", [](Commands& c) { c[2].handler = nullptr; }, {"command `app_info` has no body"}},
      {"two faults",
       [&](Commands& c) {
         // Dropping index 0 removes pty_ack, and pushing a second app_info duplicates it. Both
         // faults must be named in a single error.
         c.erase(c.begin());
         c.push_back({"app_info", Mode::Sync, Lane::Shared, body});
       },
       {"command `app_info` is declared more than once", "command `pty_ack`, which the page calls, is not declared"}},
  };
  for (auto& tc : cases) {
    Commands planted = commands();
    tc.plant(planted);
    auto built = build_command_table(std::move(planted), page);
    ASSERT_FALSE(built) << tc.what;
    // rfind from position 0 checks that the error starts with this prefix.
    EXPECT_EQ(built.error().rfind("the command table is wrong: ", 0), 0u) << built.error();
    // Each fault is searched for as a substring, so the order of faults in the error does not
    // matter.
    for (const auto& fault : tc.faults) EXPECT_NE(built.error().find(fault), std::string::npos) << built.error();
  }
}

// Names are matched whole against the table's names of their own length,
// whatever order the subsystems declared them in.
TEST_F(DispatcherTest, NamesMatchAcrossLengthsWhateverTheOrderDeclared) {
  // Each body returns its own text, so every lookup can be traced back to the entry it found.
  auto answer = [](std::string text) { return [text](Call&) -> Result<OJson> { return text; }; };
  Commands commands = {{"abcdefgh", Mode::Sync, Lane::Shared, answer("8")},
                       {"abc", Mode::Sync, Lane::Pane, answer("3")},
                       {"abcdefgi", Mode::Async, Lane::Shared, answer("8i")},
                       {"abcd", Mode::Sync, Lane::Shared, answer("4")}};
  // Declared in the order 8, 3, 8, 4 letters, so a match must not depend on declaration order.
  auto built = build_command_table(commands, {"abc", "abcd", "abcdefgh", "abcdefgi"});
  ASSERT_TRUE(built) << built.error();
  for (auto [name, text] : {std::pair{"abc", "3"}, {"abcd", "4"}, {"abcdefgh", "8"}, {"abcdefgi", "8i"}}) {
    const Command* c = built->find(name);
    ASSERT_TRUE(c) << name;
    Payload none = Json::object();
    Call call(name, none, nullptr);
    EXPECT_EQ(c->handler(call), OJson(text)) << name;
  }
  // "abcdefg" is a prefix of "abcdefgh" but has 7 letters, and no entry has 7, so it finds
  // nothing. The others are too short or too long, differ in the last letter or the case, or are
  // empty.
  for (auto name : {"ab", "abce", "abcdefg", "abcdefghi", "ABC", ""}) EXPECT_FALSE(built->find(name)) << name;
  // The lane from the declaration stays with the entry the lookup finds.
  EXPECT_EQ(built->find("abc")->lane, Lane::Pane);
}

// A raw JSON payload paired with the exact error text the call must answer.
struct ArgCase {
  const char* payload;
  const char* error;
};

// Argument readers, exercised through a body that reads like pty_ack does.
TEST_F(DispatcherTest, ArgumentErrorsHaveTheExactTexts) {
  // The body reads id before bytes, so the first key that fails decides the error. "[1,2]" has no
  // keys and is reported as a missing id.
  ASSERT_TRUE(set_command_body_for_tests("pty_ack", [](Call& c) -> Result<OJson> {
    c.u32("id");
    c.u64("bytes");
    return nullptr;
  }));
  // 4294967296 is 2^32, one past the largest u32. 5.0 is refused even though it is whole, and -1
  // is refused for u64.
  const ArgCase cases[] = {
      {R"({})", "invalid args `id` for command `pty_ack`: command pty_ack missing required key id"},
      {R"([1,2])", "invalid args `id` for command `pty_ack`: command pty_ack missing required key id"},
      {R"({"id":"5","bytes":1})", "invalid args `id` for command `pty_ack`: invalid type: string \"5\", expected u32"},
      {R"({"id":4294967296,"bytes":1})",
       "invalid args `id` for command `pty_ack`: invalid value: integer `4294967296`, expected u32"},
      {R"({"id":5.0,"bytes":1})",
       "invalid args `id` for command `pty_ack`: invalid type: floating point `5.0`, expected u32"},
      {R"({"id":1,"bytes":-1})",
       "invalid args `bytes` for command `pty_ack`: invalid value: integer `-1`, expected u64"},
      {R"({"id":null,"bytes":1})", "invalid args `id` for command `pty_ack`: invalid type: null, expected u32"},
      {R"({"id":1})", "invalid args `bytes` for command `pty_ack`: command pty_ack missing required key bytes"},
  };
  for (const auto& tc : cases) {
    auto a = call_command("pty_ack", Json::parse(tc.payload));
    ASSERT_TRUE(a) << tc.payload;
    EXPECT_FALSE(a->ok) << tc.payload;
    // The answer's json holds a JSON string, so it is parsed before being compared with the plain
    // text.
    EXPECT_EQ(Json::parse(a->json), tc.error) << tc.payload;
  }
  // The largest u32 and u64 values are accepted, so both bounds are inclusive.
  auto ok = call_command("pty_ack", Json::parse(R"({"id":4294967295,"bytes":18446744073709551615})"));
  ASSERT_TRUE(ok);
  EXPECT_TRUE(ok->ok);
  EXPECT_EQ(ok->json, "null");
  // Built in code, a non-negative number may be held as signed.
  auto built = call_command("pty_ack", Json{{"id", 5}, {"bytes", 0}});
  ASSERT_TRUE(built);
  EXPECT_TRUE(built->ok) << built->json;
}

// A 100,000-deep argument is answered with an argument error before any body
// copies it, whichever command gets it, and the process carries on.
TEST_F(DispatcherTest, DeeplyNestedArgumentsAreRefused) {
  // 100,000 nested arrays, far past the limit.
  std::string deep = std::string(100000, '[') + std::string(100000, ']');
  std::string deep_object;
  // Builds 100,000 nested objects of the form {"a":{"a":...1}}.
  for (int i = 0; i < 100000; ++i) deep_object += "{\"a\":";
  deep_object += "1" + std::string(100000, '}');
  struct Case {
    const char* command;
    std::string payload;
    const char* key;
  } cases[] = {
      {"pty_ack", "{\"id\":" + deep + ",\"bytes\":1}", "id"},
      {"save_json", "{\"name\":\"settings\",\"value\":" + deep_object + "}", "value"},
      {"clipboard_is_sensitive", "{\"text\":" + deep + "}", "text"},
      {"load_json", "{\"name\":\"session\",\"extra\":" + deep + "}", "extra"},
      {"path_exists", deep, "args"},
  };
  // path_exists gets the deep array as the whole payload rather than under a key, so its error
  // names "args".
  for (auto& c : cases) {
    auto a = call_command(c.command, Json::parse(c.payload));
    ASSERT_TRUE(a) << c.command;
    EXPECT_FALSE(a->ok) << c.command;
    EXPECT_EQ(Json::parse(a->json), "invalid args `" + std::string(c.key) + "` for command `" + c.command +
                                        "`: nested deeper than 512 levels");
  }
  // The limit is 512: 512 levels pass and 513 are refused.
  EXPECT_TRUE(json_too_deep(Json::parse(std::string(513, '[') + std::string(513, ']'))));
  EXPECT_FALSE(json_too_deep(Json::parse(std::string(512, '[') + std::string(512, ']'))));
  // An ordinary call still succeeds after all the refusals.
  auto alive = call_command("home_dir", Json::object());
  ASSERT_TRUE(alive);
  EXPECT_TRUE(alive->ok);
}

// The system would cut a path at a NUL and act on another file.
TEST_F(DispatcherTest, NulInsideAPathArgumentIsRefused) {
  for (const char* command : {"path_exists", "git_info", "code_watch", "secret_scan"}) {
    // code_watch takes its path under "root", and the others take theirs under "path".
    const char* key = std::string_view(command) == "code_watch" ? "root" : "path";
    // The length argument keeps the NUL and the "/etc" after it; constructing from the character
    // pointer alone would stop at "/tmp".
    auto a = call_command(command, Json{{key, std::string("/tmp\0/etc", 9)}});
    ASSERT_TRUE(a) << command;
    EXPECT_FALSE(a->ok) << command;
    EXPECT_EQ(Json::parse(a->json), "invalid args `" + std::string(key) + "` for command `" + command +
                                        "`: invalid value: string \"/tmp\\u0000/etc\", expected a path without "
                                        "NUL characters");
  }
}

TEST_F(DispatcherTest, RawBytesPayloadIsRefused) {
  // A bytes payload has no keys, so the first key the body reads, "name", reports the mismatch.
  auto a = call_command("save_json", RawBytes{"abc"});
  ASSERT_TRUE(a);
  EXPECT_FALSE(a->ok);
  EXPECT_EQ(Json::parse(a->json),
            "invalid args `name` for command `save_json`: command save_json expected a value for key name but "
            "the IPC call used a bytes payload");
}

TEST_F(DispatcherTest, OptionalArgumentsAcceptAbsentAndNull) {
  // The body echoes what each reader returned, with null for an absent optional.
  ASSERT_TRUE(set_command_body_for_tests("open_in_editor", [](Call& c) -> Result<OJson> {
    auto editor = c.opt_text("editor");
    auto file = c.text("file");
    auto line = c.opt_u32("line");
    auto col = c.opt_u32("col");
    OJson j = OJson::object();
    j["editor"] = editor ? OJson(*editor) : OJson(nullptr);
    j["file"] = file;
    j["line"] = line ? OJson(*line) : OJson(nullptr);
    j["col"] = col ? OJson(*col) : OJson(nullptr);
    return j;
  }));
  auto a = call_command("open_in_editor", Json::parse(R"({"file":"a.txt"})"));
  ASSERT_TRUE(a && a->ok);
  // Absent and explicit null optionals give the same output.
  EXPECT_EQ(a->json, R"({"editor":null,"file":"a.txt","line":null,"col":null})");
  a = call_command("open_in_editor", Json::parse(R"({"file":"a.txt","line":null,"col":null,"editor":null})"));
  ASSERT_TRUE(a && a->ok);
  EXPECT_EQ(a->json, R"({"editor":null,"file":"a.txt","line":null,"col":null})");
  // Optional keys may be absent, but a missing required "file" is still an argument error.
  a = call_command("open_in_editor", Json::parse(R"({"line":3})"));
  ASSERT_TRUE(a);
  EXPECT_EQ(Json::parse(a->json),
            "invalid args `file` for command `open_in_editor`: command open_in_editor missing required key file");
}

TEST_F(DispatcherTest, AsyncAnswersArriveInCompletionOrder) {
  // code_read and code_write are async; the first call finishes only once
  // the second has been answered.
  auto b_answered = std::make_shared<std::promise<void>>();
  // A shared future can be copied into the body's lambda and waited on from there.
  auto after_b = b_answered->get_future().share();
  ASSERT_TRUE(set_command_body_for_tests("code_read", [after_b](Call&) -> Result<OJson> {
    // code_read cannot finish until code_write has been answered. If async calls ran one after
    // another, no answer would come and the wait below would time out.
    after_b.wait();
    return "A";
  }));
  ASSERT_TRUE(set_command_body_for_tests("code_write", [](Call&) -> Result<OJson> { return "B"; }));
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> order;
  auto responder = [&](bool, std::string text) {
    std::lock_guard g(m);
    order.push_back(text);
    // Answers arrive as JSON text, so "B" comes quoted.
    if (text == "\"B\"") b_answered->set_value();
    cv.notify_all();
  };
  ASSERT_TRUE(invoke_handler({"code_read", Json::object(), nullptr, responder}));
  ASSERT_TRUE(invoke_handler({"code_write", Json::object(), nullptr, responder}));
  std::unique_lock g(m);
  // The 30-second bound turns a hang into a test failure.
  ASSERT_TRUE(cv.wait_for(g, std::chrono::seconds(30), [&] { return order.size() == 2; }));
  EXPECT_EQ(order, (std::vector<std::string>{"\"B\"", "\"A\""}));
}

// A page view's failure lands in the program's log as one line, stack and all.
TEST_F(DispatcherTest, PageErrorsGoToTheLogOneLineEach) {
  test::TempDir home;
  // The config home goes to a fresh temporary folder and the profile is unset, so the log should
  // end up holding only this one line.
  test::ScopedEnv x("XDG_CONFIG_HOME", home.path().string());
  test::ScopedEnv p("CORVANE_PROFILE", std::nullopt);
  test::FreshDataDir fresh;
  auto a = call_command("log_page_error",
                        Json{{"text", "Changes: TypeError: x is undefined\n  at Row (rows.ts:3)\r\n  at List"}});
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->ok) << a->json;
  auto text = test::read_file(startup_log_path());
  // Each line break becomes " | " and the next line's indentation is kept, so "\n  at Row" turns
  // into " |   at Row".
  EXPECT_NE(
      text.find("Corvane 0.2.5: page error: Changes: TypeError: x is undefined |   at Row (rows.ts:3) |   at List\n"),
      std::string::npos)
      << text;
  // Exactly one newline: the whole error, stack included, is written as a single line.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
  // Text past kPageErrorMax characters is cut. For example, kPageErrorMax + 100 'x's come out as
  // the prefix plus kPageErrorMax of them.
  EXPECT_EQ(page_error_line(std::string(kPageErrorMax + 100, 'x')).size(),
            std::string("page error: ").size() + kPageErrorMax);
}

TEST_F(DispatcherTest, ExceptionsInBodiesBecomeErrorTexts) {
  // The thrown message becomes the answer's error text instead of escaping the call.
  ASSERT_TRUE(set_command_body_for_tests("git_diff", [](Call&) -> Result<OJson> { throw std::runtime_error("boom"); }));
  auto a = call_command("git_diff", Json::object());
  ASSERT_TRUE(a);
  EXPECT_FALSE(a->ok);
  EXPECT_EQ(Json::parse(a->json), "boom");
}

TEST_F(DispatcherTest, TakeLaunchRequestAnswersOnce) {
  LaunchSlot slot;
  slot.request = LaunchRequest{"/w/proj", "claude"};
  SharedState state;
  state.req = &slot;
  // The state's req points at the slot holding the pending request.
  auto first = call_command("take_launch_request", Json::object(), &state);
  ASSERT_TRUE(first && first->ok);
  EXPECT_EQ(first->json, R"({"cwd":"/w/proj","agent":"claude"})");
  // The first call took the request, so the second finds nothing and answers null.
  auto second = call_command("take_launch_request", Json::object(), &state);
  ASSERT_TRUE(second && second->ok);
  EXPECT_EQ(second->json, "null");
}

// Random and malformed payloads sent to every registered command must always
// be answered, never crash the host. Bodies that would touch the machine in
// ways a test must not (update, stores) are left to their own tests.
TEST_F(DispatcherTest, RandomPayloadsNeverCrash) {
  // A fixed seed gives the same payloads on every run, so a failure can be repeated.
  std::mt19937 rng(12345);
  auto random_value = [&](auto& self, int depth) -> Json {
    // Beyond depth 2 only cases 0 to 5, all scalars, can be drawn, so containers nest at most
    // three deep.
    switch (rng() % (depth > 2 ? 6 : 8)) {
      case 0: return nullptr;
      case 1: return rng() % 2 == 0;
      // Shifts the draw so that it covers negative values as well as positive ones.
      case 2: return static_cast<int64_t>(rng()) - (1ll << 31);
      case 3: return static_cast<double>(rng()) / 7.0;
      case 4: return std::string(rng() % 8, static_cast<char>('a' + rng() % 26));
      // Large unsigned values, past the u32 range and often past the signed 64-bit range.
      case 5: return static_cast<uint64_t>(rng()) << 33;
      case 6: {
        Json a = Json::array();
        for (unsigned i = rng() % 4; i > 0; --i) a.push_back(self(self, depth + 1));
        return a;
      }
      default: {
        Json o = Json::object();
        // Key names that commands in this file read, so random values often land on a real key
        // with the wrong type.
        static const char* keys[] = {"id",      "name", "value",  "path", "bytes",  "data", "cols", "rows", "text",
                                     "enabled", "req",  "onData", "file", "agents", "key",  "root", "rel"};
        for (unsigned i = rng() % 5; i > 0; --i) o[keys[rng() % std::size(keys)]] = self(self, depth + 1);
        return o;
      }
    }
  };
  // Everything a body might touch stays in a temporary home and folder.
  test::TempDir home;
  // HOME, the config folder, the store folder and the working directory all point into the
  // temporary home, so whatever a body writes stays there.
  test::ScopedEnv h("HOME", home.path().string());
  test::ScopedEnv x("XDG_CONFIG_HOME", (home / "config").string());
  test::FreshDataDir fresh;
  set_store_dir_for_tests(home.path());
  auto old_cwd = std::filesystem::current_path();
  std::filesystem::current_path(home.path());
  // Bodies that act on the desktop, the network or the keyring are left to
  // their own tests.
  const std::set<std::string_view> skip = {"prepare_for_update", "open_folder",        "open_in_editor",
                                           "ollama_start",       "openrouter_set_key", "openrouter_clear_key",
                                           "clipboard_write",    "explorer_install",   "explorer_remove"};
  for (auto name : command_names()) {
    // Commands on this list are not given random payloads here.
    if (skip.count(name)) continue;
    for (int i = 0; i < 40; ++i) {
      Json payload = random_value(random_value, 0);
      std::atomic<int> answers{0};
      auto done = std::make_shared<std::promise<void>>();
      auto fut = done->get_future();
      // Every answer must be valid JSON. The first answer fulfils the promise, and any later
      // answers only add to the count.
      Invoke inv{std::string(name), payload, nullptr, [&answers, done](bool, std::string text) {
                   EXPECT_TRUE(Json::accept(text)) << text;
                   if (answers.fetch_add(1) == 0) done->set_value();
                 }};
      // A false return means the name was not handled, so it gets no further payloads.
      if (!invoke_handler(std::move(inv))) break;  // not built: not found
      ASSERT_EQ(fut.wait_for(std::chrono::seconds(30)), std::future_status::ready) << name;
      // Each call must be answered exactly once.
      EXPECT_EQ(answers.load(), 1);
    }
  }
  std::filesystem::current_path(old_cwd);
}

// A body that takes its text (a big paste) gets it without a copy when the
// call may give it up, a copy otherwise, and the same errors as text().
TEST_F(DispatcherTest, TakenTextIsMovedOutOfAPayloadTheCallOwns) {
  // A 4 MiB text, large enough that a copy would be easy to tell apart from a move.
  std::string big(4u << 20, 'p');
  Payload owned = Json{{"data", big}, {"id", 1}};
  // Records where the payload's text buffer sits before the take.
  const char* at = std::get<Json>(owned)["data"].get_ref<std::string&>().data();
  Call mine("pty_write", owned, nullptr);
  std::string taken = mine.take_text("data");
  EXPECT_EQ(taken, big);
  // The same address means the buffer was moved out, not copied.
  EXPECT_EQ(taken.data(), at) << "copied";
  EXPECT_TRUE(std::get<Json>(owned)["data"].get_ref<std::string&>().empty());

  // The payload is const, so the call cannot give it up: take_text copies, and the payload keeps
  // its text.
  const Payload shared = Json{{"data", big}};
  Call theirs("pty_write", shared, nullptr);
  EXPECT_EQ(theirs.take_text("data"), big);
  EXPECT_EQ(std::get<Json>(shared)["data"].get_ref<const std::string&>(), big);

  Payload wrong = Json{{"data", 5}};
  Call bad("pty_write", wrong, nullptr);
  std::string error;
  try {
    // A wrong type makes take_text throw CommandError, with the same text format that text() uses.
    bad.take_text("data");
  } catch (const CommandError& e) {
    error = e.text;
  }
  EXPECT_EQ(error, "invalid args `data` for command `pty_write`: invalid type: integer `5`, expected a string");
}

}  // namespace
}  // namespace corvane
