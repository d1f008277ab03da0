/* A small window that offers files as a drag source (text/uri-list), for
 * the end-to-end file drop test driven by xdotool.
 *   kvo-drag-source X Y FILE...
 * Places an 120×120 window at X,Y, and prints "READY" once it is on screen.
 * Runs until killed. */
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>

static gchar** uris;

static void on_data_get(GtkWidget* w, GdkDragContext* c, GtkSelectionData* data, guint info,
                        guint time, gpointer user) {
    (void)w, (void)c, (void)info, (void)time, (void)user;
    gtk_selection_data_set_uris(data, uris);
}

static gboolean announce(gpointer user) {
    (void)user;
    printf("READY\n");
    fflush(stdout);
    return G_SOURCE_REMOVE;
}

static void on_map(GtkWidget* w, GdkEvent* e, gpointer user) {
    (void)w, (void)e, (void)user;
    g_timeout_add(200, announce, NULL);
}

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    if (argc < 4) {
        fprintf(stderr, "usage: %s X Y FILE...\n", argv[0]);
        return 2;
    }
    uris = g_new0(gchar*, argc - 2);
    for (int i = 3; i < argc; ++i) {
        GFile* f = g_file_new_for_commandline_arg(argv[i]);
        uris[i - 3] = g_file_get_uri(f);
        g_object_unref(f);
    }

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "kvo-drag-source");
    gtk_window_set_default_size(GTK_WINDOW(window), 120, 120);
    gtk_window_move(GTK_WINDOW(window), atoi(argv[1]), atoi(argv[2]));
    GtkWidget* box = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(box), gtk_label_new("drag me"));
    gtk_container_add(GTK_CONTAINER(window), box);

    GtkTargetEntry target = {"text/uri-list", 0, 0};
    gtk_drag_source_set(box, GDK_BUTTON1_MASK, &target, 1, GDK_ACTION_COPY);
    g_signal_connect(box, "drag-data-get", G_CALLBACK(on_data_get), NULL);
    g_signal_connect(window, "map-event", G_CALLBACK(on_map), NULL);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
