#include "platform/thread.h"

#include <pthread.h>

#include <system_error>
#include <thread>

#include "platform/os_error.h"

namespace corvane::platform {
namespace {
void* trampoline(void* arg) {
  (*static_cast<std::function<void()>*>(arg))();
  return nullptr;
}
}  // namespace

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

Result<void> run_on_thread_with_stack(size_t stack_bytes, std::function<void()> body) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, trampoline, &body);
  pthread_attr_destroy(&attr);
  if (rc != 0) return fail(os_error_text(rc));
  pthread_join(thread, nullptr);
  return {};
}

}  // namespace corvane::platform
