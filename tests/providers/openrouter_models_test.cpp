// The OpenRouter model list from a real loopback server.
#include <gtest/gtest.h>

#include "providers/fixtures.h"
#include "providers/openrouter.h"

namespace corvane::test {
namespace {

// Each models() call starts its own server, which answers only the models endpoint, and records
// the requests it received.
class ModelsTest : public ProvidersTest {
 protected:
  // Serves the body with the status on the models endpoint, then runs the command.
  Answer models(const std::string& body, int status = 200) {
    LoopbackServer s;
    // Capturing by reference works because s, and with it the handler, lives until models returns.
    s.server().Get("/api/v1/models", [&](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_content(body, "application/json");
    });
    serve_openrouter(s);
    auto a = run("openrouter_models");
    // Copied before s is destroyed at the end of the function.
    seen = s.requests();
    return a;
  }
  std::vector<SeenRequest> seen;
};

TEST_F(ModelsTest, EntriesAreReducedAndSortedByIdBytes) {
  // Prices are converted to per-million figures: "0.000003" becomes 3.0, "0.000015" becomes 15.0
  // and "-0.5" becomes -500000.0. A numeric price, an overflowing "1e400", a fractional or
  // negative context length all become null. Entries without a string id, or that are not objects,
  // are dropped. A missing name becomes "".
  auto a = models(R"({"data":[
    {"id":"a/b:free","name":"B free","context_length":1000,"pricing":{"prompt":"0","completion":"0"}},
    {"id":"z/first","name":"first of equals"},
    {"id":"a/b","name":"B","context_length":1000.0,"pricing":{"prompt":"0.000003","completion":"0.000015"}},
    {"id":"A/b","context_length":-5,"pricing":{"prompt":0.000003,"completion":"abc"}},
    {"id":"z/first","name":"second of equals","pricing":"free"},
    {"name":"no id"},
    {"id":7},
    "text",
    {"id":"","name":"empty id","pricing":{"prompt":"1e400","completion":"-0.5"}}
  ]})");
  ASSERT_TRUE(a.ok) << a.json;
  // Entries are sorted by the bytes of their ids, so "" < "A/b" < "a/b" < "a/b:free". The two
  // equal z/first ids keep their input order.
  EXPECT_EQ(a.json,
            R"([{"id":"","name":"empty id","context":null,"promptPrice":null,"completionPrice":-500000.0},)"
            R"({"id":"A/b","name":"","context":null,"promptPrice":null,"completionPrice":null},)"
            R"({"id":"a/b","name":"B","context":null,"promptPrice":3.0,"completionPrice":15.0},)"
            R"({"id":"a/b:free","name":"B free","context":1000,"promptPrice":0.0,"completionPrice":0.0},)"
            R"({"id":"z/first","name":"first of equals","context":null,"promptPrice":null,"completionPrice":null},)"
            R"({"id":"z/first","name":"second of equals","context":null,"promptPrice":null,"completionPrice":null}])");
  ASSERT_EQ(seen.size(), 1u);
  // The model list is fetched without sending the key.
  EXPECT_EQ(seen[0].header("Authorization"), "");
  EXPECT_EQ(seen[0].header("User-Agent"), "Corvane/0.2.5");
}

TEST_F(ModelsTest, AnswersWithoutADataArrayGiveTheEmptyList) {
  // Only an object holding a data array produces entries. Every other shape gives an empty list
  // and still counts as success.
  for (std::string body : {R"({"data":[]})", "[1,2]", R"({"models":[]})", R"({"data":{"id":"x"}})", "null"}) {
    auto a = models(body);
    EXPECT_TRUE(a.ok) << body;
    EXPECT_EQ(a.json, "[]") << body;
  }
}

TEST_F(ModelsTest, FailuresAndTheirTexts) {
  auto not_found = models("{}", 404);
  EXPECT_FALSE(not_found.ok);
  EXPECT_EQ(not_found.json, R"("Couldn't load models: http status: 404")");

  auto big = models(std::string(32u * 1024 * 1024 + 1, ' '));
  EXPECT_FALSE(big.ok);
  EXPECT_EQ(big.json, R"("the answer is larger than 32 MiB")");

  auto not_json = models("{\"data\": [1,\n oops]}");
  EXPECT_FALSE(not_json.ok);
  // The parser's message starts at offset 1, just after the opening quote of the JSON string.
  EXPECT_EQ(not_json.json.find("parse error at line 2, column 2"), 1u) << not_json.json;

  auto not_utf8 = models("{\"data\":[{\"id\":\"\xff\"}]}");
  EXPECT_FALSE(not_utf8.ok);
  EXPECT_EQ(not_utf8.json, R"("the answer is not valid UTF-8 text")");

  // No server is served, so the request fails with the load-error prefix.
  auto down = run("openrouter_models");
  EXPECT_FALSE(down.ok);
  EXPECT_EQ(down.json.find("\"Couldn't load models: "), 0u) << down.json;
}

}  // namespace
}  // namespace corvane::test
