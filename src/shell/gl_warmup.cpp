// The web view sets up an EGL display while its web context is made, and
// that loads the GL driver (without a GPU: Mesa's software renderer with
// LLVM), a large part of the time to the first window. A thread loads the
// same driver while the application registers, so the web context finds it
// in place. The display is left as it is: the web view may be using the
// same one by then.
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <pthread.h>

#include <system_error>

#include "shell/internal.h"

namespace corvane::shell {

// No thread at all is fine: the web context then loads the driver itself.
std::thread start_gl_warmup() {
  try {
    return std::thread([] {
      pthread_setname_np(pthread_self(), "gl-warmup");
      auto get_display =
          reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
      if (!get_display) return;
      EGLDisplay display = get_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
      EGLint major = 0, minor = 0;
      if (display != EGL_NO_DISPLAY) (void)eglInitialize(display, &major, &minor);
    });
  } catch (const std::system_error&) {
    return {};
  }
}

}  // namespace corvane::shell
