// Loaded by the web process: hands a channel's bytes from the window to the
// page's bridge as one Uint8Array per message, without text encoding. The page's bridge registers its receiver once
// per document through window.__CORVANE_BYTES__, which it removes before any
// other script of the page runs; nothing else is exposed to the page.
//
// Built on its own, with no sanitizer, and embedded in the program
// (src/shell/web_extension.cpp writes it out for WebKit).
#include <webkit2/webkit-web-extension.h>

#include <cstring>

namespace {

constexpr char kOrigin[] = "corvane://localhost/";
constexpr char kRegister[] = "__CORVANE_BYTES__";
constexpr char kReceiverKey[] = "corvane-receiver";
// Must match the window's side (src/shell/streams.cpp).
constexpr guint32 kProtocol = 1;

bool active = false;

// The page's receiver: (id, key, bytes) for bytes, (id, key, null) for the
// end; answers whether a channel of this document took them.
JSCValue* receiver_of(WebKitWebPage* page) {
  return static_cast<JSCValue*>(g_object_get_data(G_OBJECT(page), kReceiverKey));
}

void register_receiver(JSCValue* fn, gpointer data) {
  auto* page = static_cast<WebKitWebPage*>(g_weak_ref_get(static_cast<GWeakRef*>(data)));
  if (!page) return;
  // The first call of a document counts: the bridge's.
  if (!receiver_of(page) && jsc_value_is_function(fn))
    g_object_set_data_full(G_OBJECT(page), kReceiverKey, g_object_ref(fn), g_object_unref);
  g_object_unref(page);
}

void free_weak_ref(gpointer data) {
  auto* ref = static_cast<GWeakRef*>(data);
  g_weak_ref_clear(ref);
  g_free(ref);
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  // A new document: the old one's receiver is gone with it.
  g_object_set_data(G_OBJECT(page), kReceiverKey, nullptr);
  const char* uri = webkit_frame_get_uri(frame);
  if (!uri || !g_str_has_prefix(uri, kOrigin)) return;
  JSCContext* js = webkit_frame_get_js_context_for_script_world(frame, world);
  auto* ref = g_new0(GWeakRef, 1);
  g_weak_ref_init(ref, page);
  JSCValue* fn = jsc_value_new_function(js, nullptr, G_CALLBACK(register_receiver), ref, free_weak_ref, G_TYPE_NONE,
                                        1, JSC_TYPE_VALUE);
  JSCValue* global = jsc_context_get_global_object(js);
  jsc_value_object_set_property(global, kRegister, fn);
  g_object_unref(global);
  g_object_unref(fn);
  g_object_unref(js);
}

// Calls the receiver; true when a channel of this document took the bytes.
bool deliver(WebKitWebPage* page, guint64 id, guint64 key, GVariant* bytes) {
  JSCValue* receiver = receiver_of(page);
  if (!receiver) return false;
  JSCContext* js = jsc_value_get_context(receiver);
  JSCValue* args[3] = {jsc_value_new_number(js, static_cast<double>(id)),
                       jsc_value_new_number(js, static_cast<double>(key)), nullptr};
  if (bytes) {
    // One copy into memory of the page's own heap: JavaScriptCore refuses
    // array buffers over outside memory in the web process.
    gsize size = 0;
    const void* data = g_variant_get_fixed_array(bytes, &size, 1);
    args[2] = jsc_value_new_typed_array(js, JSC_TYPED_ARRAY_UINT8, size);
    if (size > 0) std::memcpy(jsc_value_typed_array_get_data(args[2], nullptr), data, size);
  } else {
    args[2] = jsc_value_new_null(js);
  }
  JSCValue* result = jsc_value_function_callv(receiver, 3, args);
  bool taken = result && jsc_value_to_boolean(result);
  if (result) g_object_unref(result);
  for (JSCValue* a : args) g_object_unref(a);
  if (jsc_context_get_exception(js)) jsc_context_clear_exception(js);
  return taken;
}

gboolean on_user_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  const char* name = webkit_user_message_get_name(message);
  GVariant* params = webkit_user_message_get_parameters(message);
  bool is_bytes = std::strcmp(name, "corvane-bytes") == 0;
  bool is_end = std::strcmp(name, "corvane-end") == 0;
  if ((!is_bytes && !is_end) || !params) return FALSE;
  bool taken = false;
  if (is_bytes && g_variant_is_of_type(params, G_VARIANT_TYPE("(ttay)"))) {
    guint64 id = 0, key = 0;
    g_variant_get_child(params, 0, "t", &id);
    g_variant_get_child(params, 1, "t", &key);
    GVariant* bytes = g_variant_get_child_value(params, 2);
    taken = deliver(page, id, key, bytes);
    g_variant_unref(bytes);
  } else if (is_end && g_variant_is_of_type(params, G_VARIANT_TYPE("(tt)"))) {
    guint64 id = 0, key = 0;
    g_variant_get(params, "(tt)", &id, &key);
    taken = deliver(page, id, key, nullptr);
  }
  webkit_user_message_send_reply(message, webkit_user_message_new("corvane-taken", g_variant_new_boolean(taken)));
  return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_user_message), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                             const GVariant* user_data) {
  auto* data = const_cast<GVariant*>(user_data);
  // Another build's window: stay out of the way, the page reads by streams.
  if (!data || !g_variant_is_of_type(data, G_VARIANT_TYPE_UINT32) || g_variant_get_uint32(data) != kProtocol) return;
  if (active) return;
  active = true;
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                   nullptr);
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}
