#pragma once
// A real HTTP server on 127.0.0.1 (cpp-httplib) on a free port, for the
// answers of OpenRouter, Ollama and the like. Register routes on server()
// before start(); every request that reaches it is recorded.
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace corvane::test {

struct SeenRequest {
  std::string path;
  httplib::Headers headers;
  // The header's value; "" when absent.
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

class LoopbackServer {
 public:
  LoopbackServer();
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  httplib::Server& server() { return server_; }
  void start();
  // "http://127.0.0.1:<port>"
  std::string base() const;
  std::vector<SeenRequest> requests() const;

  // For handlers that must stall: wait_released() returns once the test
  // ends (or after `limit`), so the server can always stop.
  void wait_released(std::chrono::milliseconds limit = std::chrono::seconds(30));

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = -1;
  mutable std::mutex lock_;
  std::condition_variable released_cv_;
  bool released_ = false;
  std::vector<SeenRequest> seen_;
};

// An address on 127.0.0.1 where nothing listens.
std::string closed_loopback_base();

}  // namespace corvane::test
