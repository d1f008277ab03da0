/* Stands in for the desktop's file manager on the session bus: owns
 * org.freedesktop.FileManager1 and appends each URI that ShowItems is asked
 * to show to the log file, one per line.
 *   kvo-fake-file-manager LOG
 * Prints "READY" once the name is owned. Runs until killed. */
#include <gio/gio.h>
#include <stdio.h>

/* Set once in main from the only argument, before the main loop starts; on_call reopens this file
   for every call. */
static const char* log_path;

/* Both methods take a list of URIs and a startup id. main parses this into node info, and on_bus
   registers the first interface of that node info. */
static const char introspection[] =
    "<node><interface name='org.freedesktop.FileManager1'>"
    "<method name='ShowItems'><arg type='as' name='uris' direction='in'/>"
    "<arg type='s' name='startup_id' direction='in'/></method>"
    "<method name='ShowFolders'><arg type='as' name='uris' direction='in'/>"
    "<arg type='s' name='startup_id' direction='in'/></method>"
    "</interface></node>";

/* Calls to both methods are handled alike. Each URI becomes one line "METHOD URI", so the log
   tells ShowItems from ShowFolders. If the log cannot be opened, the URIs are still iterated and
   the call still gets its empty reply. */
static void on_call(GDBusConnection* c, const gchar* sender, const gchar* path, const gchar* iface,
                    const gchar* method, GVariant* params, GDBusMethodInvocation* inv, gpointer user) {
    (void)c, (void)sender, (void)path, (void)iface, (void)user;
    GVariantIter* it = NULL;
    const gchar* startup = NULL;
    /* The "&s" form borrows the startup id from params rather than copying it; nothing reads it
       afterwards. */
    g_variant_get(params, "(as&s)", &it, &startup);
    /* Opening and closing the file on each call means a call's lines reach the file before its
       reply is sent. */
    FILE* f = fopen(log_path, "a");
    const gchar* uri;
    while (g_variant_iter_next(it, "&s", &uri))
        if (f) fprintf(f, "%s %s\n", method, uri);
    if (f) fclose(f);
    g_variant_iter_free(it);
    g_dbus_method_invocation_return_value(inv, NULL);
}

/* Only method calls are served: there are no property getters or setters. */
static const GDBusInterfaceVTable vtable = {on_call, NULL, NULL, {0}};

/* Runs once the bus connection exists and before the name is granted, so the object is already
   registered when READY is printed. */
static void on_bus(GDBusConnection* c, const gchar* name, gpointer user) {
    (void)name;
    GDBusNodeInfo* info = user;
    g_dbus_connection_register_object(c, "/org/freedesktop/FileManager1", info->interfaces[0],
                                      &vtable, NULL, NULL, NULL);
}

static void on_name(GDBusConnection* c, const gchar* name, gpointer user) {
    (void)c, (void)name, (void)user;
    /* A test waits for this line before it makes calls. */
    printf("READY\n");
    fflush(stdout);
}

static void on_lost(GDBusConnection* c, const gchar* name, gpointer user) {
    (void)c, (void)name, (void)user;
    /* Also reached when another process already owns the name, since the request asks for no
       replacement. */
    fprintf(stderr, "lost or could not own org.freedesktop.FileManager1\n");
    exit(1);
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s LOG\n", argv[0]);
        return 2;
    }
    log_path = argv[1];
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(introspection, NULL);
    g_bus_own_name(G_BUS_TYPE_SESSION, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_NONE,
                   on_bus, on_name, on_lost, info, NULL);
    /* Nothing ever quits this loop; the process ends only when killed or when on_lost exits. */
    g_main_loop_run(g_main_loop_new(NULL, FALSE));
    return 0;
}
