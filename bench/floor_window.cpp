// The floor for the start-up and memory figures: a bare GTK 3 window of the
// wallet's size with a WebKitGTK 4.1 web view showing a trivial dark page.
// It reports its first paint through the same probe as the wallet
// (TALOXEN_STARTUP_PROBE=#floor), so bench/startup.sh measures both alike.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "host/startup_probe.h"

namespace {

constexpr const char* kPage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>floor</title></head>"
    "<body style=\"margin:0;background:#0b0d10;color:#e8e6e3;font:16px sans-serif\">"
    "<main id=\"floor\" style=\"padding:24px\">A trivial dark page</main></body></html>";

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  taloxen::host::installStartupProbe(content);
  WebKitSettings* settings = webkit_settings_new();
  taloxen::host::applyWebViewExperiment(settings, webkit_web_context_get_default());
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content,
                                            "settings", settings, nullptr));
  g_object_unref(settings);
  g_object_unref(content);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "floor");
  gtk_window_set_default_size(GTK_WINDOW(window), 420, 860);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
