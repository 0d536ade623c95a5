#include "platform/thread.h"

#include <pthread.h>

#include <system_error>
#include <thread>

namespace corvane::platform {

Result<void> start_thread(const std::string& name, std::function<void()> body) {
  try {
    std::thread t([name, body = std::move(body)] {
      pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
      body();
    });
    t.detach();
    return {};
  } catch (const std::system_error& e) {
    return fail(e.what());
  }
}

}  // namespace corvane::platform
