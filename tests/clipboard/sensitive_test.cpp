#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "app/commands.h"
#include "clipboard/sensitive.h"
#include "core/dispatcher.h"

namespace corvane {
namespace {

std::string rep(std::string_view s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// A random-looking single line of exactly n bytes (lower, upper, digit).
std::string mixed(size_t n) {
  std::string s = "aB3";
  while (s.size() < n) s += "xY7_-+="[s.size() % 7];
  return s;
}

struct Case {
  const char* why;
  std::string text;
  bool sensitive;
};

TEST(SensitiveText, BoundaryTable) {
  const std::string pem_body = "MIIEvQIBADANBgkqhkiG9w0BAQEFAASC\n";
  const Case cases[] = {
      {"empty", "", false},
      {"white space only", " \t\r\n\u00a0\u3000", false},
      {"pem private key", "-----BEGIN PRIVATE KEY-----\n" + pem_body + "-----END PRIVATE KEY-----", true},
      {"rsa key among other lines",
       "notes\n-----BEGIN RSA PRIVATE KEY-----\n" + pem_body + "-----END RSA PRIVATE KEY-----\nmore", true},
      {"certificate", "-----BEGIN CERTIFICATE-----\n" + pem_body + "-----END CERTIFICATE-----", false},
      {"public key", "-----BEGIN PUBLIC KEY-----\n" + pem_body + "-----END PUBLIC KEY-----", false},
      {"markers far apart, any order", "PRIVATE KEY and later -----BEGIN x", true},
      {"github prefix, 16 bytes", "ghp_" + rep("a", 12), true},
      {"github prefix, 15 bytes", "ghp_" + rep("a", 11), false},
      {"token then a line break", "ghp_" + rep("a", 12) + "\r\n", true},
      {"token then a second line", "ghp_" + rep("a", 12) + "\nsecond line", false},
      {"prefix case matters", "GHP_" + rep("a", 12), false},
      {"jwt header prefix", "eyJhbGciOiJIUzI1NiJ9", true},
      {"google oauth prefix", "ya29.abcdefghijklmnop", true},
      {"password assignment in many lines", "host=x\nPassWord=hunter2\nport=5", true},
      {"blank before equals", "password =hunter2", false},
      {"bearer header any case", "AUTHORIZATION: Bearer abc", true},
      {"short assignment", "token=", true},
      {"mixed 32 bytes", mixed(32), true},
      {"mixed 31 bytes", mixed(31), false},
      {"mixed 200 bytes", mixed(200), true},
      {"mixed 201 bytes", mixed(201), false},
      {"lower-case hex hash", "da39a3ee5e6b4b0d3255bfef95601890afd80709", false},
      {"mixed 40 characters", "Da39a3ee5e6b4b0d3255bfef95601890afd80709", true},
      {"blank inside", mixed(20) + " " + mixed(20), false},
      {"tab inside is not a blank", mixed(20) + "\t" + mixed(20), true},
      {"path", "C:\\Users\\Me\\AppData\\Local\\Programs123X", false},
      {"url", "https://Example.com/Path/To/Page12345", false},
      {"dotted version", "Version1.2.3abcdefghijklmnopqrstuvwxyZ", false},
      {"carriage return is one line", mixed(20) + "\r" + mixed(20), true},
      {"no digit", "abcdefghijklmnopqrstuvwxyzABCDEFGH", false},
      {"cyrillic counts for nothing", rep("\u0416", 10) + rep("\u0436", 10) + "12", false},
      {"surrounding white space trimmed", "\u2003\n  " + mixed(40) + "\u00a0\n", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_sensitive_text(c.text), c.sensitive) << c.why;
}

TEST(SensitiveText, CommandAnswersTheDetector) {
  ASSERT_TRUE(install_commands());
  auto yes = call_command("clipboard_is_sensitive", Json{{"text", "ghp_" + rep("a", 36)}});
  ASSERT_TRUE(yes && yes->ok);
  EXPECT_EQ(yes->json, "true");
  auto no = call_command("clipboard_is_sensitive", Json{{"text", "hello"}});
  ASSERT_TRUE(no && no->ok);
  EXPECT_EQ(no->json, "false");
  auto bad = call_command("clipboard_is_sensitive", Json{{"text", 5}});
  ASSERT_TRUE(bad);
  EXPECT_FALSE(bad->ok);
}

// The window's thread dispatches every command: a big copy's check must not
// hold it. Checks of texts up to 1 MiB are answered inside the call; a larger
// one is answered later, so a command dispatched after it is answered first.
TEST(SensitiveText, ABigTextIsCheckedWithoutHoldingTheCaller) {
  ASSERT_TRUE(install_commands());
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::string> answers;
  auto record = [&](std::string what) {
    return [&, what](bool ok, std::string json) {
      std::lock_guard g(lock);
      answers.push_back(what + (ok ? " " : " failed ") + json);
      changed.notify_all();
    };
  };
  const std::string token = "password=" + rep("x", 32);
  for (size_t size : {size_t{1} << 20, size_t{32} << 20}) {
    answers.clear();
    std::string big = token + rep("x", size - token.size());
    ASSERT_TRUE(invoke_handler({"clipboard_is_sensitive", Json{{"text", big}}, nullptr, record("big")}));
    ASSERT_TRUE(invoke_handler({"clipboard_is_sensitive", Json{{"text", "hello"}}, nullptr, record("small")}));
    std::unique_lock g(lock);
    ASSERT_TRUE(changed.wait_for(g, std::chrono::seconds(120), [&] { return answers.size() == 2; }));
    if (size <= (size_t{1} << 20)) EXPECT_EQ(answers, (std::vector<std::string>{"big true", "small false"})) << size;
    else EXPECT_EQ(answers, (std::vector<std::string>{"small false", "big true"})) << size;
  }
}

}  // namespace
}  // namespace corvane
