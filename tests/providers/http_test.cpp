// The HTTP client against real loopback servers: every way an answer can
// fail lands in the right stage with a text that names no header value.
#include <gtest/gtest.h>

#include "providers/fixtures.h"
#include "providers/http.h"

namespace corvane::test {
namespace {

using Stage = HttpFailure::Stage;
using namespace std::chrono_literals;

// Builds a GET with a 1024-byte body limit by default; the /exact route sits right at that limit
// and /big one byte past it.
HttpRequest get(const std::string& url, std::chrono::milliseconds timeout = 5s, size_t max_body = 1024) {
  HttpRequest r;
  r.url = url;
  r.timeout = timeout;
  r.max_body = max_body;
  return r;
}

// Routes are added before server.start(), so every test sees them. /slow and /stall-body hold
// until the server is released, which lets the client's timeout fire in the request stage or in
// the body stage.
class HttpTest : public ProvidersTest {
 protected:
  void SetUp() override {
    ProvidersTest::SetUp();
    auto& s = server.server();
    s.Get("/ok", [](const httplib::Request&, httplib::Response& res) { res.set_content("hello", "text/plain"); });
    s.Get("/exact", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(1024, 'x'), "text/plain");
    });
    s.Get("/big", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(1025, 'x'), "text/plain");
    });
    // No length announced: the limit must hold while reading.
    s.Get("/big-chunked", [](const httplib::Request&, httplib::Response& res) {
      // Two blocks of 600 bytes make 1200, so the 1024 limit is first crossed partway through the
      // second write.
      res.set_chunked_content_provider("text/plain", [](size_t, httplib::DataSink& sink) {
        std::string block(600, 'x');
        sink.write(block.data(), block.size());
        sink.write(block.data(), block.size());
        sink.done();
        return true;
      });
    });
    // The number in the path becomes the status: /status/404 answers 404 with the body "no".
    s.Get("/status/(\\d+)", [](const httplib::Request& req, httplib::Response& res) {
      res.status = std::stoi(req.matches[1]);
      res.set_content("no", "text/plain");
    });
    // The client does not follow this redirect; the cases expect the 302 to come back as a status
    // failure.
    s.Get("/redirect", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/ok"); });
    s.Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
      server.wait_released();
      res.set_content("late", "text/plain");
    });
    s.Get("/stall-body", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("text/plain", [this](size_t, httplib::DataSink& sink) {
        sink.write("part", 4);
        server.wait_released();
        sink.done();
        return true;
      });
    });
    server.start();
  }
  LoopbackServer server;
};

TEST_F(HttpTest, SuccessReturnsTheBodyAndSendsOurAgent) {
  auto body = http_get(get(server.base() + "/ok"));
  ASSERT_TRUE(body) << body.error().text;
  EXPECT_EQ(*body, "hello");
  auto exact = http_get(get(server.base() + "/exact"));
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->size(), 1024u);
  ASSERT_EQ(server.requests().size(), 2u);
  // The first request, to /ok, must carry exactly this agent string.
  EXPECT_EQ(server.requests()[0].header("User-Agent"), "Corvane/0.2.5");
}

TEST_F(HttpTest, FailuresByStage) {
  struct Case {
    std::string path;
    std::chrono::milliseconds timeout;
    Stage stage;
    std::string text;  // expected text, or its start when it ends in "*"
  };
  const std::vector<Case> cases = {
      {"/status/401", 5s, Stage::Status, "http status: 401"},
      {"/status/500", 5s, Stage::Status, "http status: 500"},
      {"/status/404", 5s, Stage::Status, "http status: 404"},
      {"/redirect", 5s, Stage::Status, "http status: 302"},
      {"/big", 5s, Stage::Body, "the answer is larger than 1024 bytes"},
      {"/big-chunked", 5s, Stage::Body, "the answer is larger than 1024 bytes"},
      {"/slow", 300ms, Stage::Request, "*"},
      {"/stall-body", 300ms, Stage::Body, "*"},
  };
  for (const auto& c : cases) {
    auto r = http_get(get(server.base() + c.path, c.timeout));
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().stage, c.stage) << c.path << ": " << r.error().text;
    // For timeouts the text only has to contain "timed out".
    if (c.text == "*") EXPECT_NE(r.error().text.find("timed out"), std::string::npos) << r.error().text;
    else EXPECT_EQ(r.error().text, c.text) << c.path;
  }
}

TEST_F(HttpTest, NoServerIsARequestFailure) {
  // Nothing listens at the closed base, so the failure comes before any status exists.
  auto r = http_get(get(closed_loopback_base() + "/ok"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().stage, Stage::Request);
  EXPECT_FALSE(r.error().text.empty());
}

TEST_F(HttpTest, AHeaderValueWithALineBreakIsNeverSent) {
  auto r = get(server.base() + "/ok");
  // The CRLF would add a second header line, so the request must fail before anything is sent, and
  // the error text must not echo the value.
  r.headers = {{"authorization", "Bearer secret\r\nX-Injected: 1"}};
  auto answer = http_get(r);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().stage, Stage::Request);
  EXPECT_EQ(answer.error().text.find("secret"), std::string::npos);
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpTest, OnlyHttpAndHttpsAreSpoken) {
  // A file URL is refused at the request stage rather than read.
  auto r = http_get(get("file:///etc/passwd"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().stage, Stage::Request);
}

}  // namespace
}  // namespace corvane::test
