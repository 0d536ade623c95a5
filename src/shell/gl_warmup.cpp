// The web view sets up an EGL display while its web context is made, and
// that loads the GL driver (without a GPU: Mesa's software renderer with
// LLVM), a large part of the time to the first window. A thread loads the
// same driver while the application registers, so the web context finds it
// in place. The display is left as it is: the web view may be using the
// same one by then.
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <pthread.h>

#include <cstdlib>
#include <system_error>

#include "shell/internal.h"

namespace corvane::shell {

// No thread at all is fine: the web context then loads the driver itself.
std::thread start_gl_warmup() {
  try {
    return std::thread([] {
      pthread_setname_np(pthread_self(), "gl-warmup");
      auto get_display = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
          eglGetProcAddress("eglGetPlatformDisplayEXT"));
      if (!get_display) return;
      EGLDisplay display = get_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
      EGLint major = 0, minor = 0;
      if (display != EGL_NO_DISPLAY) (void)eglInitialize(display, &major, &minor);
    });
  } catch (const std::system_error&) {
    return {};
  }
}

// Without a GPU the window's own process draws nothing with GL: the web
// process paints and the window shows its pictures. Yet the web context sets
// up an EGL display all the same, which maps Mesa's software renderer and
// LLVM into this process (some 20 MiB of private memory after relocation).
// The EGL dispatcher is made to find no driver here, once and for good,
// before anything asks it; the switch is taken back at once, so the web
// process and programs started from panes load their drivers as usual.
void keep_gl_driver_out() {
  if (std::getenv("__EGL_VENDOR_LIBRARY_FILENAMES") || std::getenv("__EGL_VENDOR_LIBRARY_DIRS")) return;
  setenv("__EGL_VENDOR_LIBRARY_FILENAMES", "/nonexistent/corvane-no-egl-vendor.json", 1);
  (void)eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  unsetenv("__EGL_VENDOR_LIBRARY_FILENAMES");
}

}  // namespace corvane::shell
