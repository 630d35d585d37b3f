// A desktop notification server for the journeys: owns
// org.freedesktop.Notifications on the session bus it is started on (the
// test's private bus) and appends one JSON line per Notify call to the file
// named on the command line, {"id", "appName", "summary", "body"}. It runs
// until it is sent SIGTERM.
// Usage: taloxen_test_notification_server RECORD_FILE
#include <gio/gio.h>
#include <glib-unix.h>

#include <cstdio>
#include <string>

namespace {

// Answers desktop notification calls on the session bus and records them for a test to read. main
// parses this XML, registers onCall for its interface, claims the bus name, prints "ready" and
// enters the main loop, which dispatches each call to onCall. GDBus checks incoming calls against
// the XML, so a method or argument changed here must change in onCall too. recordFile and nextId
// need no lock, since main sets the path before registering and calls then run on the loop's
// thread.
const char* kIntrospection = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
  </interface>
</node>)";

std::string recordFile;
// Starts at 1 because the notification protocol does not allow 0 as an id.
guint nextId = 1;

std::string jsonText(const char* text) {
  std::string out = "\"";
  for (const char* p = text; *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

void onCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
            GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
  std::string name = method;
  if (name == "GetCapabilities") {
    const gchar* caps[] = {"body", "persistence", nullptr};
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
  } else if (name == "GetServerInformation") {
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(ssss)", "taloxen-test-notifications", "taloxen", "1", "1.2"));
  } else if (name == "Notify") {
    const gchar* appName = nullptr;
    const gchar* summary = nullptr;
    const gchar* body = nullptr;
    // Indexes follow the Notify signature in the XML. "&s" lends a pointer into parameters instead
    // of copying, so the strings must not be freed and must be used before the reply, which gives
    // up the invocation.
    g_variant_get_child(parameters, 0, "&s", &appName);
    g_variant_get_child(parameters, 3, "&s", &summary);
    g_variant_get_child(parameters, 4, "&s", &body);
    guint id = nextId++;
    if (FILE* out = std::fopen(recordFile.c_str(), "a")) {
      std::fprintf(out, "{\"id\":%u,\"appName\":%s,\"summary\":%s,\"body\":%s}\n", id,
                   jsonText(appName).c_str(), jsonText(summary).c_str(), jsonText(body).c_str());
      // Closing flushes the line before the reply is sent, so a client that has its id can already
      // read the record.
      std::fclose(out);
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
  } else {
    // Only CloseNotification gets here, as GDBus rejects methods the XML lacks. A null value sends
    // an empty reply.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s RECORD_FILE\n", argv[0]);
    return 2;
  }
  recordFile = argv[1];
  GError* error = nullptr;
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, &error);
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!info || !bus) {
    std::fprintf(stderr, "notification server: %s\n", error ? error->message : "no bus");
    return 1;
  }
  static const GDBusInterfaceVTable vtable = {onCall, nullptr, nullptr, {}};
  if (!g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", info->interfaces[0],
                                         &vtable, nullptr, nullptr, &error)) {
    std::fprintf(stderr, "notification server: %s\n", error->message);
    return 1;
  }
  // The object is registered before the name is claimed, so a client that sees the name finds it
  // answering. Without queueing, a name already taken gives 3 at once.
  GVariant* owned = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", "org.freedesktop.Notifications", 4u /* DO_NOT_QUEUE */),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  // Stays 0 when the call itself fails, so the one test for 1 (primary owner) covers both
  // failures.
  guint32 result = 0;
  if (owned) {
    g_variant_get(owned, "(u)", &result);
    g_variant_unref(owned);
  }
  if (result != 1) {
    std::fprintf(stderr, "notification server: could not own the name\n");
    return 1;
  }
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  // GLib runs this callback from the loop, not in signal context, so quitting there is allowed.
  // Installed before "ready", it also catches a SIGTERM sent right after that line.
  g_unix_signal_add(
      SIGTERM,
      [](gpointer data) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(data));
        return G_SOURCE_REMOVE;
      },
      loop);
  std::printf("ready\n");
  // Stdout to a pipe is block-buffered, so without the flush a waiting parent would not see the
  // line.
  std::fflush(stdout);
  g_main_loop_run(loop);
  return 0;
}
