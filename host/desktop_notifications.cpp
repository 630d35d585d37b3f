/*
 * Sends desktop notifications as D-Bus calls on the session bus and treats a failed call as an
 * absent server. Both methods of the service go through callServer, which blocks for the reply and
 * returns null on failure; the error's detail is discarded.
 */
#include "host/desktop_notifications.h"

#include <gio/gio.h>

#include <mutex>
#include <string>

#include "core/common/app_paths.h"

namespace taloxen::host {

namespace {

constexpr const char* kBusName = "org.freedesktop.Notifications";
constexpr const char* kObjectPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
// A server that does not answer within this long counts as absent; a call
// never waits on the bus for longer.
constexpr int kCallTimeoutMs = 5000;

struct Unref {
  void operator()(gpointer object) const { g_object_unref(object); }
};

// Takes over a floating `parameters` whether or not the call is made; the caller owns the reply
// and must unref it. A reply of another type than replyType counts as a failure.
GVariant* callServer(const char* method, GVariant* parameters, const char* replyType) {
  GError* error = nullptr;
  std::unique_ptr<GDBusConnection, Unref> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  if (!bus) {
    // The bus call would have consumed the floating reference; without a bus it is sunk and
    // released here, or it would leak.
    if (parameters) g_variant_unref(g_variant_ref_sink(parameters));
    g_clear_error(&error);
    return nullptr;
  }
  GVariant* reply = g_dbus_connection_call_sync(
      bus.get(), kBusName, kObjectPath, kInterface, method, parameters, G_VARIANT_TYPE(replyType),
      G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
  g_clear_error(&error);
  return reply;
}

class DesktopNotificationService final : public wallet::NotificationService {
 public:
  std::string permissionState() override {
    GVariant* reply = callServer("GetServerInformation", nullptr, "(ssss)");
    if (!reply) return "unsupported";
    g_variant_unref(reply);
    return "granted";
  }

  bool show(const std::string& title, const std::string& body) override {
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    // Shown as a banner and kept in the server's list; no sound.
    g_variant_builder_add(&hints, "{sv}", "suppress-sound", g_variant_new_boolean(TRUE));
    g_variant_builder_add(&hints, "{sv}", "desktop-entry",
                          g_variant_new_string(common::APP_IDENTIFIER));
    g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(1));
    // g_variant_new consumes both builders, so they need no clearing. The 0 asks for a new
    // notification rather than replacing one, and -1 leaves the display time to the server.
    GVariant* parameters = g_variant_new("(susssasa{sv}i)", common::PRODUCT_NAME, 0u, "",
                                         title.c_str(), body.c_str(), &actions, &hints, -1);
    GVariant* reply = callServer("Notify", parameters, "(u)");
    if (!reply) return false;
    g_variant_unref(reply);
    return true;
  }
};

}  // namespace

std::shared_ptr<wallet::NotificationService> desktopNotificationService() {
  // Created on the first call and shared by all callers.
  static auto service = std::make_shared<DesktopNotificationService>();
  return service;
}

}  // namespace taloxen::host
