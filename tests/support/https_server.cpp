#include "support/https_server.h"

#include <cstdlib>
#include <stdexcept>

namespace corvane::test {

HttpsServer::HttpsServer() {
  std::string cmd =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1"
      " -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" +
      (dir_ / "key.pem").string() + "' -out '" + (dir_ / "cert.pem").string() + "' 2>/dev/null";
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("openssl could not make a test certificate");
  // The self-signed certificate doubles as the server's certificate chain.
  server_ = std::make_unique<httplib::SSLServer>(ca_file().c_str(), (dir_ / "key.pem").c_str());
  if (!server_->is_valid()) throw std::runtime_error("the HTTPS test server could not load its certificate");
}

HttpsServer::~HttpsServer() {
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

void HttpsServer::start() {
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("cannot bind a loopback port");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // Waits up to about 5 s for the loop; stop() in the destructor only ends a loop that is running.
  for (int i = 0; i < 5000 && !server_->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (!server_->is_running()) throw std::runtime_error("the HTTPS test server did not start");
}

std::string HttpsServer::base() const { return "https://127.0.0.1:" + std::to_string(port_); }

}  // namespace corvane::test
