#pragma once
// A real HTTPS server on 127.0.0.1 (cpp-httplib with OpenSSL) whose
// certificate for 127.0.0.1 is made when the server is built; clients trust
// it through ca_file().
#include <httplib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "support/temp_dir.h"

namespace corvane::test {

class HttpsServer {
 public:
  HttpsServer();
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  httplib::SSLServer& server() { return *server_; }
  void start();
  // "https://127.0.0.1:<port>"
  std::string base() const;
  std::string ca_file() const { return (dir_ / "cert.pem").string(); }

 private:
  TempDir dir_;
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = -1;
};

}  // namespace corvane::test
