#pragma once
// Work that runs on a thread of its own while its caller goes on. The caller
// owns it: get() waits for the result, and one dropped without being asked
// waits for its thread, so no thread outlives what it works on.
#include <exception>
#include <functional>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

namespace corvane {

template <class T>
class Meanwhile {
 public:
  explicit Meanwhile(std::function<T()> work) : work_(std::move(work)) {
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      // No thread to be had: the work runs now.
      run();
    }
  }
  Meanwhile(const Meanwhile&) = delete;
  Meanwhile& operator=(const Meanwhile&) = delete;
  ~Meanwhile() { wait(); }

  // The work's result; what it threw is thrown here.
  T get() {
    wait();
    if (error_) std::rethrow_exception(error_);
    return std::move(*result_);
  }

 private:
  void run() {
    try {
      result_.emplace(work_());
    } catch (...) {
      error_ = std::current_exception();
    }
  }
  void wait() {
    if (thread_.joinable()) thread_.join();
  }

  std::function<T()> work_;
  std::optional<T> result_;
  std::exception_ptr error_;
  std::thread thread_;  // last: started once the rest is there
};

}  // namespace corvane
