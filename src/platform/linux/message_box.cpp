/*
 * Shows a modal error box with OK or Yes and No buttons, and returns true only when Yes is chosen.
 * Without a display, or when GTK cannot start, the caption and text go to stderr and the answer is
 * false. Open boxes are kept in a list so that close_message_boxes can dismiss them. An optional
 * withdrawn callback is polled every 250 ms and closes the box once it returns true.
 */
#include "platform/message_box.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/unicode.h"

namespace corvane::platform {
namespace {
// The boxes now waiting, innermost last; main thread only.
std::vector<GtkWidget*> waiting;
constexpr guint kWithdrawnCheckMs = 250;
}  // namespace

bool message_box(std::string_view caption, std::string_view text, bool yes_no, const std::function<bool()>& withdrawn) {
  bool display = std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY");
  if (!display || !gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "%.*s\n\n%.*s\n", static_cast<int>(caption.size()), caption.data(),
                 static_cast<int>(text.size()), text.data());
    return false;
  }
  std::string body(utf8_prefix(text, kShownTextBytes));
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                             yes_no ? GTK_BUTTONS_YES_NO : GTK_BUTTONS_OK, "%s", body.c_str());
  std::string title(utf8_prefix(caption, kShownTitleBytes));
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  waiting.push_back(dialog);
  struct Watch {
    GtkWidget* dialog;
    const std::function<bool()>* withdrawn;
    bool done = false;
  } watch{dialog, &withdrawn};
  // The timer fires inside gtk_dialog_run's nested loop. Because watch lives on this stack, the
  // source must be removed before returning unless it already removed itself.
  guint watching = !withdrawn ? 0
                              : g_timeout_add(
                                    kWithdrawnCheckMs,
                                    [](gpointer data) -> gboolean {
                                      auto* w = static_cast<Watch*>(data);
                                      if (!(*w->withdrawn)()) return G_SOURCE_CONTINUE;
                                      w->done = true;
                                      gtk_dialog_response(GTK_DIALOG(w->dialog), GTK_RESPONSE_NONE);
                                      return G_SOURCE_REMOVE;
                                    },
                                    &watch);
  gint response = gtk_dialog_run(GTK_DIALOG(dialog));
  if (watching && !watch.done) g_source_remove(watching);
  std::erase(waiting, dialog);
  gtk_widget_destroy(dialog);
  while (gtk_events_pending()) gtk_main_iteration();
  return response == GTK_RESPONSE_YES;
}

void close_message_boxes() {
  // A delete-event response ends each box's gtk_dialog_run, so its message_box call returns false.
  for (GtkWidget* dialog : std::vector(waiting)) gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_DELETE_EVENT);
}

}  // namespace corvane::platform
