/*
 * Tries two ways in order, a call on the session bus and then a child process, and stops at the
 * first that reports success. Each helper turns its own bus or process failures into false, and
 * reveal() maps the two results to an Outcome. Both steps block the calling thread, so
 * revealInBackground() runs the same sequence on another one. Calls share nothing but the owner of
 * those threads.
 */
#include "platform/recording/FileManagerReveal.h"

#include <gio/gio.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/core/Log.h"
#include "platform/core/OwnedThreads.h"

extern char** environ;

namespace FileManagerReveal {

namespace {

bool askFileManager(const std::filesystem::path& file, int timeoutMs) {
    GError* error = nullptr;
    gchar* uri = g_filename_to_uri(std::filesystem::absolute(file).c_str(), nullptr, &error);
    if (!uri) {
        g_clear_error(&error);
        return false;
    }
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!address) {
        g_clear_error(&error);
        g_free(uri);
        return false;
    }
    // A connection of our own, closed afterwards, so nothing of the bus outlives the call.
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address, GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
    if (!bus) {
        g_clear_error(&error);
        g_free(uri);
        return false;
    }
    GVariantBuilder items;
    g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&items, "s", uri);
    // g_variant_new takes over the builder's contents, and the call takes the floating tuple, so
    // neither is freed here. A null reply, including one caused by the timeout, means failure and
    // leads to the folder fallback.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(ass)", &items, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, timeoutMs, nullptr, &error);
    const bool shown = reply != nullptr;
    if (reply) g_variant_unref(reply);
    g_clear_error(&error);
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    g_free(uri);
    return shown;
}

bool openFolder(const std::filesystem::path& file) {
    const std::string folder = std::filesystem::absolute(file).parent_path().string();
    // An argument vector, never a shell: the path cannot become a command.
    std::vector<char*> argv = {const_cast<char*>("xdg-open"), const_cast<char*>(folder.c_str()), nullptr};
    pid_t pid = 0;
    // posix_spawnp returns the error number itself, which is why strerror gets `spawned` and not
    // errno.
    const int spawned = posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv.data(), environ);
    if (spawned != 0) {
        Log::info("FileManager", std::string("Cannot start xdg-open: ") + std::strerror(spawned));
        return false;
    }
    int status = 0;
    pid_t waited = -1;
    // Waiting reaps the child and yields its exit status; timeoutMs does not apply here. A signal
    // can interrupt the wait, so EINTR tries again.
    do {
        waited = waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    if (waited != pid) {
        Log::warning("FileManager", std::string("Lost track of xdg-open: ") + std::strerror(errno));
        return false;
    }
    // WEXITSTATUS means something only after a normal exit, so WIFEXITED is tested first. Exit
    // status 3 gives false, as does death by a signal.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        Log::warning("FileManager", "xdg-open could not open " + folder + " (" +
                                        (WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                                                           : "killed by signal " + std::to_string(WTERMSIG(status))) +
                                        ")");
        return false;
    }
    return true;
}

// Reveals still running when the program ends are waited for, so none outlives what it uses.
OwnedThreads& revealThreads() {
    // Built on the first background reveal.
    static OwnedThreads threads("FileManager");
    return threads;
}

}  // namespace

Outcome reveal(const std::filesystem::path& file, int timeoutMs) {
    if (askFileManager(file, timeoutMs)) return Outcome::shownByFileManager;
    if (openFolder(file)) return Outcome::openedFolder;
    return Outcome::nothing;
}

void revealInBackground(const std::filesystem::path& file) {
    // The path is captured by copy, because the caller's reference may be gone when the thread
    // runs.
    revealThreads().start("FileReveal", [file] {
        if (reveal(file) == Outcome::nothing) {
            Log::info("FileManager", "No file manager could show " + file.string());
        }
    });
}

}  // namespace FileManagerReveal
