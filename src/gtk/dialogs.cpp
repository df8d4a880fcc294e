// Native file choosers and message boxes of the window shell.
#include <gtk/gtk.h>

#include <cctype>

#include "gtk/gtk_shell.hpp"
#include "gtk/main_loop.hpp"
#include "platform/gobject_ptr.hpp"

namespace platform {
namespace {

// "*.[eE][pP][uU][bB]": GTK 3 patterns are case-sensitive, file names on disk are not consistent.
std::string any_case_pattern(std::string_view extension) {
  // Only letters get a bracket pair; other characters are copied, so "mp3" becomes "*.[mM][pP]3".
  std::string pattern = "*.";
  for (const char c : extension) {
    // The character functions take only values of unsigned char (or EOF); a plain char may be
    // negative for bytes above 127.
    const auto u = static_cast<unsigned char>(c);
    if (std::isalpha(u)) {
      pattern += '[';
      pattern += static_cast<char>(std::tolower(u));
      pattern += static_cast<char>(std::toupper(u));
      pattern += ']';
    } else {
      pattern += c;
    }
  }
  return pattern;
}

// One entry in the chooser's filter list for each filter, in the given order; with no filters the
// chooser shows every file.
void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
  for (const auto& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& extension : f.extensions) gtk_file_filter_add_pattern(filter, any_case_pattern(extension).c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
}

// Starts a native chooser and calls `finish` with it and the response once the user is done.
void run_chooser(GObjectPtr<GtkFileChooserNative> chooser,
                 std::move_only_function<void(GtkFileChooser*, bool)> finish) {
  using Finish = std::move_only_function<void(GtkFileChooser*, bool)>;
  // The response handler takes the reference over: the chooser lives until the user is done.
  GtkFileChooserNative* dialog = chooser.release();
  // The callback lives on the heap because the response comes after this function has returned.
  // The connection owns it, and the destroy function frees it when the connection goes.
  g_signal_connect_data(
      dialog, "response",
      G_CALLBACK(+[](GtkNativeDialog* answered, gint response, gpointer data) {
        // Takes back the reference released above and drops it when the handler ends, after
        // `finish` has read the chosen files from the chooser.
        const GObjectPtr<GtkNativeDialog> released_above = adopt(answered);
        (*static_cast<Finish*>(data))(GTK_FILE_CHOOSER(answered), response == GTK_RESPONSE_ACCEPT);
      }),
      new Finish(std::move(finish)), [](gpointer data, GClosure*) { delete static_cast<Finish*>(data); },
      G_CONNECT_DEFAULT);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// Copies the names out, since the list is freed on return. An empty selection is a null list and
// gives an empty vector.
std::vector<std::string> chosen_paths(GtkFileChooser* chooser) {
  std::vector<std::string> paths;
  const GStringListPtr files(gtk_file_chooser_get_filenames(chooser));
  for (GSList* it = files.get(); it; it = it->next) paths.emplace_back(static_cast<char*>(it->data));
  return paths;
}

// With the main window gone, the dialog opens without a parent.
GtkWindow* parent_of(GtkWidget* window) { return window ? GTK_WINDOW(window) : nullptr; }

}  // namespace

// The work is handed to the main thread, as GTK demands, and the result comes through `done` once
// the user has answered. Cancelling gives an empty list, not an error.
void GtkShell::open_dialog(OpenDialogOptions options, Done<std::vector<std::string>> done) {
  run_on_main([this, options = std::move(options), done = std::move(done)]() mutable {
    const GtkFileChooserAction action =
        options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
    GObjectPtr<GtkFileChooserNative> chooser(
        gtk_file_chooser_native_new(options.title.c_str(), parent_of(window_), action, nullptr, nullptr));
    auto* as_chooser = GTK_FILE_CHOOSER(chooser.get());
    gtk_file_chooser_set_select_multiple(as_chooser, options.multiple ? TRUE : FALSE);
    if (!options.default_path.empty()) {
      // A folder is opened to show its contents; any other path is taken as a file, so the chooser
      // goes to its folder and selects it.
      if (g_file_test(options.default_path.c_str(), G_FILE_TEST_IS_DIR)) {
        gtk_file_chooser_set_current_folder(as_chooser, options.default_path.c_str());
      } else {
        gtk_file_chooser_set_filename(as_chooser, options.default_path.c_str());
      }
    }
    add_filters(as_chooser, options.filters);
    run_chooser(std::move(chooser), [done = std::move(done)](GtkFileChooser* c, bool accepted) {
      done(accepted ? chosen_paths(c) : std::vector<std::string>{});
    });
  });
}

// Answers the chosen path, or none when the user cancels. Nothing is written here; the chooser
// itself asks before an existing file is accepted.
void GtkShell::save_dialog(SaveDialogOptions options, Done<std::optional<std::string>> done) {
  run_on_main([this, options = std::move(options), done = std::move(done)]() mutable {
    GObjectPtr<GtkFileChooserNative> chooser(gtk_file_chooser_native_new(
        options.title.c_str(), parent_of(window_), GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr));
    auto* as_chooser = GTK_FILE_CHOOSER(chooser.get());
    gtk_file_chooser_set_do_overwrite_confirmation(as_chooser, TRUE);
    if (!options.default_path.empty()) {
      // The default path is split because the file need not exist yet: "/books/out.epub" opens
      // "/books" and proposes "out.epub". If that folder is missing, the name is still proposed.
      const GCharPtr folder(g_path_get_dirname(options.default_path.c_str()));
      const GCharPtr name(g_path_get_basename(options.default_path.c_str()));
      if (g_file_test(folder.get(), G_FILE_TEST_IS_DIR)) gtk_file_chooser_set_current_folder(as_chooser, folder.get());
      gtk_file_chooser_set_current_name(as_chooser, name.get());
    }
    add_filters(as_chooser, options.filters);
    run_chooser(std::move(chooser), [done = std::move(done)](GtkFileChooser* c, bool accepted) {
      std::optional<std::string> path;
      if (accepted) {
        // GTK gives null when the choice has no local path; that is answered as none, just like a
        // cancel.
        if (const GCharPtr file{gtk_file_chooser_get_filename(c)}) path = file.get();
      }
      done(std::move(path));
    });
  });
}

// Shows the box and returns without waiting; the answer is true for the OK button alone.
void GtkShell::message_dialog(MessageDialogOptions options, Done<bool> done) {
  run_on_main([this, options = std::move(options), done = std::move(done)]() mutable {
    const GtkMessageType type = options.kind == MessageKind::error     ? GTK_MESSAGE_ERROR
                                : options.kind == MessageKind::warning ? GTK_MESSAGE_WARNING
                                                                       : GTK_MESSAGE_INFO;
    const bool titled = !options.title.empty();
    // With a title, the title is the main text and the message goes below it; without one, the
    // message is the main text. The "%s" keeps percent signs in either from being read as a
    // format. A detached box has no parent and does not block the window.
    GtkWidget* dialog = gtk_message_dialog_new(options.detached ? nullptr : parent_of(window_),
                                               options.detached ? GtkDialogFlags{} : GTK_DIALOG_MODAL, type,
                                               GTK_BUTTONS_NONE, "%s",
                                               titled ? options.title.c_str() : options.message.c_str());
    if (titled) {
      gtk_window_set_title(GTK_WINDOW(dialog), options.title.c_str());
      gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", options.message.c_str());
    }
    if (options.with_cancel) {
      // The underscore in the built-in labels marks the keyboard mnemonic and is not shown.
      gtk_dialog_add_button(GTK_DIALOG(dialog),
                            options.cancel_label.empty() ? "_Cancel" : options.cancel_label.c_str(),
                            GTK_RESPONSE_CANCEL);
    }
    gtk_dialog_add_button(GTK_DIALOG(dialog), options.ok_label.empty() ? "_OK" : options.ok_label.c_str(),
                          GTK_RESPONSE_OK);
    // Makes Enter answer OK.
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    using Finish = Done<bool>;
    // Closing the box or pressing Escape also arrives as a response, so `done` hears false even
    // when there is no cancel button.
    g_signal_connect_data(
        dialog, "response",
        G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
          (*static_cast<Finish*>(data))(response == GTK_RESPONSE_OK);
          // GTK leaves an answered dialog open, so it has to be destroyed here; that also ends the
          // connection that owns the callback, which is why the callback is called first.
          gtk_widget_destroy(GTK_WIDGET(d));
        }),
        new Finish(std::move(done)), [](gpointer data, GClosure*) { delete static_cast<Finish*>(data); },
        G_CONNECT_DEFAULT);
    gtk_widget_show(dialog);
  });
}

}  // namespace platform
