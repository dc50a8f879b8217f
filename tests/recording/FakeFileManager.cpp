// A stand-in for the desktop's file manager on a private session bus: owns
// org.freedesktop.FileManager1, writes the path of every item ShowItems is asked to show to the file
// named by argv[1] (one a line), writes argv[1] + ".ready" once it owns the name, and ends after
// the first call or 20 s.
#include <gio/gio.h>

#include <cstdio>
#include <string>

namespace {

const char* kInterface =
    "<node><interface name='org.freedesktop.FileManager1'>"
    "<method name='ShowItems'><arg type='as' name='uris' direction='in'/>"
    "<arg type='s' name='startupId' direction='in'/></method>"
    "</interface></node>";

std::string gOut;
GMainLoop* gLoop = nullptr;

void onCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
            GDBusMethodInvocation* invocation, gpointer) {
    if (std::string(method) != "ShowItems") {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
        return;
    }
    GVariantIter* uris = nullptr;
    const gchar* startup = nullptr;
    g_variant_get(parameters, "(as&s)", &uris, &startup);
    FILE* out = std::fopen(gOut.c_str(), "a");
    const gchar* uri = nullptr;
    while (g_variant_iter_next(uris, "&s", &uri)) {
        gchar* path = g_filename_from_uri(uri, nullptr, nullptr);
        if (out) std::fprintf(out, "%s\n", path ? path : "(not a file uri)");
        g_free(path);
    }
    if (out) std::fclose(out);
    g_variant_iter_free(uris);
    g_dbus_method_invocation_return_value(invocation, nullptr);
    g_main_loop_quit(gLoop);
}

void onAcquired(GDBusConnection*, const gchar*, gpointer) {
    FILE* ready = std::fopen((gOut + ".ready").c_str(), "w");
    if (ready) std::fclose(ready);
}

gboolean onTimeout(gpointer) {
    g_main_loop_quit(gLoop);
    return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    gOut = argv[1];
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) return 3;
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kInterface, nullptr);
    static const GDBusInterfaceVTable vtable = {onCall, nullptr, nullptr, {nullptr}};
    g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", info->interfaces[0], &vtable, nullptr,
                                      nullptr, nullptr);
    gLoop = g_main_loop_new(nullptr, FALSE);
    g_bus_own_name_on_connection(bus, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_NONE, onAcquired,
                                 nullptr, nullptr, nullptr);
    g_timeout_add_seconds(20, onTimeout, nullptr);
    g_main_loop_run(gLoop);
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    g_main_loop_unref(gLoop);
    g_dbus_node_info_unref(info);
    g_object_unref(bus);
    return 0;
}
