// An EGL driver that draws nothing, for the web process on a machine without
// a GPU. The web process will not start unless it can make an EGL display,
// and Mesa's software renderer, which otherwise answers, brings LLVM with it:
// some 40 MiB resident in that process, for GL the page never uses there (no
// compositing, terminals off WebGL). This one hands out a display with no
// configurations, so every context asked of it fails and WebKit draws on the
// CPU, as it does under that policy anyway. The program points the EGL
// dispatcher at it for the web process alone (src/shell/webview.cpp).
#include <glvnd/libeglabi.h>

#include <cstring>

namespace {

// Its address is the only EGLDisplay handed out. Its contents are never read.
char the_display;
// Per-thread, like EGL's own error state. Set by each failure and cleared by get_error.
thread_local EGLint last_error = EGL_SUCCESS;

// Records the error for get_error and returns EGL_FALSE, so each failing call can end in one
// expression.
EGLBoolean failed(EGLint error) {
  last_error = error;
  return EGL_FALSE;
}

// A display is valid only if it is the address of the_display. Any other handle, including one
// from another driver, fails with EGL_BAD_DISPLAY.
bool ours(EGLDisplay d) { return d == static_cast<EGLDisplay>(&the_display); }

// The platforms the program's web process may ask for; each gets the one display.
constexpr char kPlatforms[] =
    "EGL_KHR_platform_x11 EGL_EXT_platform_x11 EGL_KHR_platform_wayland EGL_EXT_platform_wayland "
    "EGL_KHR_platform_gbm EGL_MESA_platform_gbm EGL_MESA_platform_surfaceless";

// Every platform and native display get the same handle, and the attributes are ignored.
EGLDisplay get_platform_display(EGLenum, void*, const EGLAttrib*) { return static_cast<EGLDisplay>(&the_display); }
// Only OpenGL ES is reported. bind_api and query_api keep to the same single API.
EGLBoolean supports_api(EGLenum api) { return api == EGL_OPENGL_ES_API; }
// Only the platform extension string is answered. Any other vendor string query gets null.
const char* vendor_string(int name) { return name == __EGL_VENDOR_STRING_PLATFORM_EXTENSIONS ? kPlatforms : nullptr; }

// Reports version 1.5 and allows either out pointer to be null.
EGLBoolean initialize(EGLDisplay d, EGLint* major, EGLint* minor) {
  if (!ours(d)) return failed(EGL_BAD_DISPLAY);
  if (major) *major = 1;
  if (minor) *minor = 5;
  return EGL_TRUE;
}
// Nothing is held, so terminating our display only succeeds.
EGLBoolean terminate(EGLDisplay d) { return ours(d) ? EGL_TRUE : failed(EGL_BAD_DISPLAY); }
const char* query_string(EGLDisplay d, EGLint name) {
  // With no display, only the client extension string is answered. Every other name gets null.
  if (d == EGL_NO_DISPLAY) return name == EGL_EXTENSIONS ? "EGL_EXT_platform_base EGL_EXT_client_extensions" : nullptr;
  if (!ours(d)) {
    last_error = EGL_BAD_DISPLAY;
    return nullptr;
  }
  switch (name) {
    case EGL_VENDOR: return "Corvane (no GL)";
    case EGL_VERSION: return "1.5";
    case EGL_CLIENT_APIS: return "OpenGL_ES";
    case EGL_EXTENSIONS: return "";
    // An unknown name sets EGL_BAD_PARAMETER and returns null.
    default: last_error = EGL_BAD_PARAMETER; return nullptr;
  }
}
// Returns the last error and clears it. A second call in a row gives EGL_SUCCESS.
EGLint get_error() {
  EGLint e = last_error;
  last_error = EGL_SUCCESS;
  return e;
}
// Sets the count to 0 and leaves the config array untouched. With no configuration to pass on,
// every later creation call fails.
EGLBoolean no_configs(EGLDisplay d, EGLConfig*, EGLint, EGLint* count) {
  if (!ours(d)) return failed(EGL_BAD_DISPLAY);
  if (count) *count = 0;
  return EGL_TRUE;
}
// The requested attributes are ignored; the answer is always zero configurations.
EGLBoolean choose_config(EGLDisplay d, const EGLint*, EGLConfig* configs, EGLint size, EGLint* count) {
  return no_configs(d, configs, size, count);
}
// No configuration exists, so any config handle is bad.
EGLBoolean get_config_attrib(EGLDisplay, EGLConfig, EGLint, EGLint*) { return failed(EGL_BAD_CONFIG); }
EGLBoolean bind_api(EGLenum api) { return api == EGL_OPENGL_ES_API ? EGL_TRUE : failed(EGL_BAD_PARAMETER); }
EGLenum query_api() { return EGL_OPENGL_ES_API; }
EGLBoolean make_current(EGLDisplay, EGLSurface draw, EGLSurface read, EGLContext context) {
  // Only releasing is possible: there is never a context or surface.
  if (context == EGL_NO_CONTEXT && draw == EGL_NO_SURFACE && read == EGL_NO_SURFACE) return EGL_TRUE;
  // The display is not checked. Any request to bind something fails with EGL_BAD_CONTEXT.
  return failed(EGL_BAD_CONTEXT);
}
// Nothing is current or pending, so releasing and waiting succeed without doing anything.
EGLBoolean release_thread() { return EGL_TRUE; }
EGLBoolean wait() { return EGL_TRUE; }
EGLBoolean wait_native(EGLint) { return EGL_TRUE; }

// Everything else takes a configuration, context, surface, image or sync
// object, none of which exists: the call fails. Each keeps its own signature.
EGLContext create_context(EGLDisplay, EGLConfig, EGLContext, const EGLint*) {
  // Fails with EGL_BAD_CONFIG, since no config handle can be valid. The window and surface
  // creators below follow the same rule.
  last_error = EGL_BAD_CONFIG;
  return EGL_NO_CONTEXT;
}
EGLSurface create_window_surface(EGLDisplay, EGLConfig, EGLNativeWindowType, const EGLint*) {
  last_error = EGL_BAD_CONFIG;
  return EGL_NO_SURFACE;
}
EGLSurface create_pbuffer_surface(EGLDisplay, EGLConfig, const EGLint*) {
  last_error = EGL_BAD_CONFIG;
  return EGL_NO_SURFACE;
}
EGLSurface create_pixmap_surface(EGLDisplay, EGLConfig, EGLNativePixmapType, const EGLint*) {
  last_error = EGL_BAD_CONFIG;
  return EGL_NO_SURFACE;
}
EGLSurface create_pbuffer_from_client_buffer(EGLDisplay, EGLenum, EGLClientBuffer, EGLConfig, const EGLint*) {
  last_error = EGL_BAD_CONFIG;
  return EGL_NO_SURFACE;
}
EGLSurface create_platform_window_surface(EGLDisplay, EGLConfig, void*, const EGLAttrib*) {
  last_error = EGL_BAD_CONFIG;
  return EGL_NO_SURFACE;
}
EGLSurface create_platform_pixmap_surface(EGLDisplay, EGLConfig, void*, const EGLAttrib*) {
  last_error = EGL_BAD_CONFIG;
  return EGL_NO_SURFACE;
}
// No context or surface can exist, so each call on one fails with the matching error.
EGLBoolean destroy_context(EGLDisplay, EGLContext) { return failed(EGL_BAD_CONTEXT); }
EGLBoolean query_context(EGLDisplay, EGLContext, EGLint, EGLint*) { return failed(EGL_BAD_CONTEXT); }
EGLBoolean destroy_surface(EGLDisplay, EGLSurface) { return failed(EGL_BAD_SURFACE); }
EGLBoolean query_surface(EGLDisplay, EGLSurface, EGLint, EGLint*) { return failed(EGL_BAD_SURFACE); }
EGLBoolean surface_attrib(EGLDisplay, EGLSurface, EGLint, EGLint) { return failed(EGL_BAD_SURFACE); }
EGLBoolean swap_buffers(EGLDisplay, EGLSurface) { return failed(EGL_BAD_SURFACE); }
EGLBoolean copy_buffers(EGLDisplay, EGLSurface, EGLNativePixmapType) { return failed(EGL_BAD_SURFACE); }
EGLBoolean tex_image(EGLDisplay, EGLSurface, EGLint) { return failed(EGL_BAD_SURFACE); }
EGLBoolean swap_interval(EGLDisplay, EGLint) { return failed(EGL_BAD_CONTEXT); }
// Sync objects and images are refused with EGL_BAD_MATCH. Calls on existing ones fail with
// EGL_BAD_PARAMETER.
EGLSync create_sync(EGLDisplay, EGLenum, const EGLAttrib*) {
  last_error = EGL_BAD_MATCH;
  return EGL_NO_SYNC;
}
EGLBoolean destroy_sync(EGLDisplay, EGLSync) { return failed(EGL_BAD_PARAMETER); }
EGLint client_wait_sync(EGLDisplay, EGLSync, EGLint, EGLTime) { return failed(EGL_BAD_PARAMETER); }
EGLBoolean get_sync_attrib(EGLDisplay, EGLSync, EGLint, EGLAttrib*) { return failed(EGL_BAD_PARAMETER); }
EGLBoolean wait_sync(EGLDisplay, EGLSync, EGLint) { return failed(EGL_BAD_PARAMETER); }
EGLImage create_image(EGLDisplay, EGLContext, EGLenum, EGLClientBuffer, const EGLAttrib*) {
  last_error = EGL_BAD_MATCH;
  return EGL_NO_IMAGE;
}
EGLBoolean destroy_image(EGLDisplay, EGLImage) { return failed(EGL_BAD_PARAMETER); }

// Pairs an EGL export name with its function, stored as void* so proc_address can return it.
struct Entry {
  const char* name;
  void* fn;
};
// Takes each function with its own type and converts it only here, so every listed name must match
// a defined function.
template <typename F>
constexpr Entry entry(const char* name, F* fn) {
  return {name, reinterpret_cast<void*>(fn)};
}
// eglWaitClient and eglWaitGL share wait, and eglBindTexImage and eglReleaseTexImage share
// tex_image, since each pair behaves the same.
const Entry kEntries[] = {
    entry("eglInitialize", initialize),
    entry("eglTerminate", terminate),
    entry("eglQueryString", query_string),
    entry("eglGetError", get_error),
    entry("eglGetConfigs", no_configs),
    entry("eglChooseConfig", choose_config),
    entry("eglGetConfigAttrib", get_config_attrib),
    entry("eglBindAPI", bind_api),
    entry("eglQueryAPI", query_api),
    entry("eglMakeCurrent", make_current),
    entry("eglReleaseThread", release_thread),
    entry("eglWaitClient", wait),
    entry("eglWaitGL", wait),
    entry("eglWaitNative", wait_native),
    entry("eglCreateContext", create_context),
    entry("eglDestroyContext", destroy_context),
    entry("eglQueryContext", query_context),
    entry("eglCreateWindowSurface", create_window_surface),
    entry("eglCreatePbufferSurface", create_pbuffer_surface),
    entry("eglCreatePixmapSurface", create_pixmap_surface),
    entry("eglCreatePbufferFromClientBuffer", create_pbuffer_from_client_buffer),
    entry("eglCreatePlatformWindowSurface", create_platform_window_surface),
    entry("eglCreatePlatformPixmapSurface", create_platform_pixmap_surface),
    entry("eglDestroySurface", destroy_surface),
    entry("eglQuerySurface", query_surface),
    entry("eglSurfaceAttrib", surface_attrib),
    entry("eglSwapBuffers", swap_buffers),
    entry("eglCopyBuffers", copy_buffers),
    entry("eglBindTexImage", tex_image),
    entry("eglReleaseTexImage", tex_image),
    entry("eglSwapInterval", swap_interval),
    entry("eglCreateSync", create_sync),
    entry("eglDestroySync", destroy_sync),
    entry("eglClientWaitSync", client_wait_sync),
    entry("eglGetSyncAttrib", get_sync_attrib),
    entry("eglWaitSync", wait_sync),
    entry("eglCreateImage", create_image),
    entry("eglDestroyImage", destroy_image),
};

// Core EGL only; every extension and GL function is absent.
void* proc_address(const char* name) {
  // Linear search by strcmp. A name not in kEntries gives null.
  for (const auto& e : kEntries)
    if (std::strcmp(e.name, name) == 0) return e.fn;
  return nullptr;
}
// No dispatch stubs are offered, so the dispatch index is ignored.
void* dispatch_address(const char*) { return nullptr; }
void set_dispatch_index(const char*, int) {}

}  // namespace

extern "C" __attribute__((visibility("default"))) EGLBoolean __egl_Main(uint32_t version, const __EGLapiExports*,
                                                                        __EGLvendorInfo*, __EGLapiImports* imports) {
  // A different major vendor ABI version is refused before imports is touched.
  if (EGL_VENDOR_ABI_GET_MAJOR_VERSION(version) != EGL_VENDOR_ABI_MAJOR_VERSION) return EGL_FALSE;
  // Zeroing first leaves every hook not assigned below null.
  std::memset(imports, 0, sizeof *imports);
  imports->getPlatformDisplay = get_platform_display;
  imports->getSupportsAPI = supports_api;
  imports->getVendorString = vendor_string;
  imports->getProcAddress = proc_address;
  imports->getDispatchAddress = dispatch_address;
  imports->setDispatchIndex = set_dispatch_index;
  return EGL_TRUE;
}
