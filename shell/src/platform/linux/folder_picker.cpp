#include "platform/folder_picker.hpp"

#include <gtk/gtk.h>

#include <memory>

#include "platform/linux/glib_ownership.hpp"

namespace qb::platform {

namespace {

class GtkFolderPicker : public FolderPicker {
 public:
  void pick_folder(void* parent, const std::string& title, Done done) override {
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        title.c_str(), parent ? GTK_WINDOW(parent) : nullptr,
        GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Select", "_Cancel");
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(chooser), TRUE);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), FALSE);
    // Without a folder GTK starts in "Recent", where a typed path cannot be chosen.
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), g_get_home_dir());
    // Both are the response's to free: the chooser and the callback it answers.
    g_signal_connect(chooser, "response", G_CALLBACK(&GtkFolderPicker::on_response),
                     std::make_unique<Done>(std::move(done)).release());
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  }

 private:
  static void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    auto chooser = adopt(dialog);
    auto done = take_back<Done>(data);
    g_signal_handlers_disconnect_by_data(dialog, data);  // one answer per chooser
    std::optional<std::string> folder;
    if (response == GTK_RESPONSE_ACCEPT) {
      if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
        folder = std::string(name);
        g_free(name);
      }
    }
    try {
      (*done)(std::move(folder));
    } catch (...) {
      // Nothing may unwind through GTK.
    }
  }
};

}  // namespace

std::shared_ptr<FolderPicker> make_system_folder_picker() { return std::make_shared<GtkFolderPicker>(); }

}  // namespace qb::platform
