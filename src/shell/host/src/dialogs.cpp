/*
 * Shows the page's file pickers and message boxes with GTK and turns the user's response into the
 * call's answer. A call that waits for a response keeps a heap Pending as its response handler's
 * data, with pending_destroy as the destroy-notify. The answer therefore comes from the handler,
 * or from the Pending's fallback value when the dialog is destroyed without a response. Only the
 * message box answers before the user responds. Arguments that are missing or of the wrong type
 * fall back to defaults here.
 */
#include "dialogs.hpp"

#include <gtk/gtk.h>

#include <utility>

#include "kvo/config/identity.hpp"
#include "file_filter.hpp"

namespace kvo::shell {
namespace {

// Returns the member when it is a string and the fallback otherwise, so a missing or numeric
// `title` yields the default.
std::string string_or(const Json& args, std::string_view key, std::string fallback) {
    auto it = args.find(key);
    return it != args.end() && it->is_string() ? it->get<std::string>() : std::move(fallback);
}

bool bool_or(const Json& args, std::string_view key, bool fallback) {
    auto it = args.find(key);
    return it != args.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

// One pending call; the reply runs exactly once, from the response handler
// or, if the dialog goes away without one, from the destroy-notify.
struct Pending {
    HostAnswer reply;
    // The answer used when the dialog goes away first: null for a file picker (read as cancelled),
    // false for a question.
    Json if_destroyed;
    // The response handler answers first, and the destroy-notify then calls answer again; this
    // flag turns that second call into nothing.
    bool answered = false;

    void answer(Json value) {
        if (answered) return;
        answered = true;
        try {
            reply(std::move(value));
        } catch (...) {
            // The bridge's reply must not throw; nothing to unwind into here.
        }
    }
};

void pending_destroy(gpointer data, GClosure*) noexcept {
    auto* pending = static_cast<Pending*>(data);
    pending->answer(std::move(pending->if_destroyed));
    delete pending;
}

struct FileDialogPending : Pending {
    bool multiple = false;
};

// With `multiple`, every chosen file that has a local path goes into an array. Otherwise only the
// first such path is kept, or null when there is none.
Json chosen_files(GtkFileChooser* chooser, bool multiple) {
    Json out = multiple ? Json::array() : Json();
    GSList* files = gtk_file_chooser_get_files(chooser);
    for (GSList* it = files; it; it = it->next) {
        char* path = g_file_get_path(G_FILE(it->data));
        if (path) {
            if (multiple)
                out.push_back(path);
            else if (out.is_null())
                out = path;
            g_free(path);
        }
    }
    g_slist_free_full(files, g_object_unref);
    return out;
}

// Any response other than Accept, such as Cancel or closing the picker, answers null.
void on_file_dialog_response(GtkNativeDialog* dialog, int response, gpointer data) noexcept {
    auto* pending = static_cast<FileDialogPending*>(data);
    Json result;
    try {
        if (response == GTK_RESPONSE_ACCEPT)
            result = chosen_files(GTK_FILE_CHOOSER(dialog), pending->multiple);
    } catch (...) {
        result = nullptr;
    }
    pending->answer(std::move(result));
    // Drops the reference taken at creation; the destroy-notify frees `pending`.
    g_object_unref(dialog);
}

void on_message_response(GtkDialog* dialog, int, gpointer) noexcept {
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

// Yes or OK answers true; No, Cancel or closing the box answers false. Destroying the dialog then
// runs pending_destroy, whose second answer is ignored.
void on_question_response(GtkDialog* dialog, int response, gpointer data) noexcept {
    auto* pending = static_cast<Pending*>(data);
    pending->answer(Json(response == GTK_RESPONSE_YES || response == GTK_RESPONSE_OK));
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

GtkMessageType message_type(const Json& args) {
    const std::string kind = string_or(args, "kind", "info");
    if (kind == "warning") return GTK_MESSAGE_WARNING;
    if (kind == "error") return GTK_MESSAGE_ERROR;
    return GTK_MESSAGE_INFO;
}

// The message goes through "%s", so percent signs in it are shown as typed. An absent title
// becomes the product name.
GtkWidget* new_message_box(HostContext& ctx, const Json& args, GtkMessageType type,
                           GtkButtonsType buttons) {
    const std::string message = string_or(args, "message", "");
    const std::string title = string_or(args, "title", std::string(config::kProductName));
    GtkWidget* dialog = gtk_message_dialog_new(
        ctx.window, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
        buttons, "%s", message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    return dialog;
}

}  // namespace

void open_file_dialog(HostContext& ctx, const Json& args, HostAnswer answer) {
    const bool directory = bool_or(args, "directory", false);
    const bool multiple = bool_or(args, "multiple", false);
    const std::string title = string_or(args, "title", "");

    // An empty title passes null, which leaves GTK's own title.
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        title.empty() ? nullptr : title.c_str(), ctx.window,
        directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr,
        nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, multiple);
    // Only local files may be chosen, so each choice has a path for chosen_files.
    gtk_file_chooser_set_local_only(chooser, TRUE);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);

    // Without a folder to start in, GTK opens on "Recent", where no folder
    // can be chosen: start in the given folder or else the home folder.
    std::string start = g_get_home_dir();
    if (auto it = args.find("defaultPath"); it != args.end() && it->is_string()) {
        const std::string path = it->get<std::string>();
        // The given path is used only when it names an existing folder; otherwise the home folder
        // stays.
        if (g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) start = path;
    }
    gtk_file_chooser_set_current_folder(chooser, start.c_str());
    // Filters apply only when picking files, and extensions that are not strings are skipped.
    if (auto it = args.find("filters"); !directory && it != args.end() && it->is_array()) {
        for (const Json& f : *it) {
            std::vector<std::string> extensions;
            for (const Json& e : f.value("extensions", Json::array()))
                if (e.is_string()) extensions.push_back(e.get<std::string>());
            gtk_file_chooser_add_filter(chooser, make_file_filter(f.value("name", ""), extensions));
        }
    }

    auto* pending = new FileDialogPending;
    pending->reply = std::move(answer);
    pending->multiple = multiple;
    g_signal_connect_data(dialog, "response", G_CALLBACK(on_file_dialog_response), pending,
                          pending_destroy, GConnectFlags{});
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void show_message_box(HostContext& ctx, const Json& args, HostAnswer answer) {
    GtkWidget* dialog = new_message_box(ctx, args, message_type(args), GTK_BUTTONS_OK);
    g_signal_connect(dialog, "response", G_CALLBACK(on_message_response), nullptr);
    gtk_widget_show(dialog);
    // The page's script goes on at once, as after an alert that does not wait.
    answer(Json());
}

void ask_question(HostContext& ctx, const Json& args, Question kind, HostAnswer answer) {
    // An explicit `kind` picks its icon; without one the box shows a question icon. Ask gets
    // Yes/No buttons and Confirm gets OK/Cancel.
    GtkWidget* dialog = new_message_box(
        ctx, args, args.contains("kind") ? message_type(args) : GTK_MESSAGE_QUESTION,
        kind == Question::Ask ? GTK_BUTTONS_YES_NO : GTK_BUTTONS_OK_CANCEL);
    auto* pending = new Pending;
    pending->reply = std::move(answer);
    pending->if_destroyed = false;
    g_signal_connect_data(dialog, "response", G_CALLBACK(on_question_response), pending,
                          pending_destroy, GConnectFlags{});
    gtk_widget_show(dialog);
}

}  // namespace kvo::shell
