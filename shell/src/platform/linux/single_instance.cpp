#include "platform/single_instance.hpp"

// The desktop's own way of keeping one run of an application: GApplication's uniqueness on the
// session bus, under a name derived from the data folder. A second start finds the name taken,
// asks the first to present its windows, passing the launcher's startup id so that the window
// may take the focus, and ends. The folder's lock covers what the bus cannot see. GtkApplication
// would add nothing here but its session-manager and portal probes, 30 ms of every start.

#include <fcntl.h>
#include <gtk/gtk.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "platform/files.hpp"
#include "platform/linux/glib_ownership.hpp"
#include "platform/os_error.hpp"

namespace qb::platform {

namespace {

constexpr const char* kLockFile = ".lock";
// A run whose window has closed still saves its stores; a new start waits that long for it.
constexpr std::chrono::milliseconds kClosingRunWait{5000};
constexpr std::chrono::milliseconds kLockRetry{50};
// 128 bits of the folder's digest: no two folders of one session share a name.
constexpr std::size_t kDigestChars = 32;

Result<std::string> real_path(const std::string& folder) {
  char* resolved = ::realpath(folder.c_str(), nullptr);
  if (!resolved) return make_error("the data folder " + folder + " cannot be resolved: " + os_error_text(errno));
  std::string out = resolved;
  std::free(resolved);
  return out;
}

constexpr const char* kPresentAction = "present";
// Set by the launcher for the start it is waiting for; GTK takes it out of the environment.
constexpr const char* kStartupIdVariable = "DESKTOP_STARTUP_ID";

// Windows first, then their dialogs, so that an open dialog ends up in front of its window. The
// launcher's startup id carries the time of the user's click, which lets the window take the focus.
void present_windows(const char* startup_id) {
  GList* toplevels = gtk_window_list_toplevels();
  for (bool dialogs : {false, true}) {
    for (GList* item = toplevels; item; item = item->next) {
      GtkWindow* window = GTK_WINDOW(item->data);
      if (gtk_window_get_window_type(window) != GTK_WINDOW_TOPLEVEL || !gtk_widget_get_visible(GTK_WIDGET(window)))
        continue;
      if ((gtk_window_get_transient_for(window) != nullptr) != dialogs) continue;
      if (startup_id && *startup_id) gtk_window_set_startup_id(window, startup_id);
      gtk_window_present(window);
    }
  }
  g_list_free(toplevels);
}

class GioInstanceClaim final : public InstanceClaim {
 public:
  explicit GioInstanceClaim(GRef<GApplication> application) : application_(std::move(application)) {}
  ~GioInstanceClaim() override { stop_taking_starts(); }
  void hold(std::unique_ptr<FolderLock> lock) { lock_ = std::move(lock); }

  // Dropping the application gives its name back to the bus.
  void stop_taking_starts() override { application_.reset(); }

 private:
  GRef<GApplication> application_;
  std::unique_ptr<FolderLock> lock_;
};

}  // namespace

Result<std::string> instance_name(std::string_view identifier, const std::string& folder) {
  auto real = real_path(folder);
  if (!real.ok()) return std::move(real).take_error();
  gchar* digest = g_compute_checksum_for_string(G_CHECKSUM_SHA256, real->c_str(), static_cast<gssize>(real->size()));
  // An element of a bus name must not begin with a digit.
  std::string name = std::string(identifier) + ".f" + std::string(digest, kDigestChars);
  g_free(digest);
  if (!g_application_id_is_valid(name.c_str()))
    return make_error("the application identifier " + std::string(identifier) + " cannot name a run");
  return name;
}

Result<std::unique_ptr<FolderLock>> FolderLock::take(const std::string& folder, std::chrono::milliseconds wait) {
  const std::string path = folder + "/" + kLockFile;
  // Not inherited: a program the run starts (a file manager) must not keep the folder locked.
  int fd;
  do fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return make_error("the lock file " + path + " cannot be opened: " + os_error_text(errno));
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return std::unique_ptr<FolderLock>(new FolderLock(fd));
    int code = errno;
    if (code == EINTR) continue;
    if (code != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) {
      ::close(fd);
      if (code != EWOULDBLOCK) return make_error("the lock file " + path + " cannot be locked: " + os_error_text(code));
      return make_error("another run of the application has the data folder " + folder +
                        " (in another desktop session, or one that has not finished closing)");
    }
    std::this_thread::sleep_for(kLockRetry);
  }
}

FolderLock::~FolderLock() { ::close(fd_); }

Result<std::unique_ptr<InstanceClaim>> claim_data_folder(std::string_view identifier, const std::string& folder) {
  if (auto made = create_directories(folder); !made.ok())
    return make_error("the data folder " + folder + " cannot be created: " + made.error());
  auto name = instance_name(identifier, folder);
  if (!name.ok()) return std::move(name).take_error();

  auto application = adopt(g_application_new(name->c_str(), G_APPLICATION_DEFAULT_FLAGS));
  auto present = adopt(g_simple_action_new(kPresentAction, G_VARIANT_TYPE_STRING));
  g_signal_connect(present.get(), "activate", G_CALLBACK(+[](GSimpleAction*, GVariant* startup_id, gpointer) {
                     present_windows(g_variant_get_string(startup_id, nullptr));
                   }), nullptr);
  g_action_map_add_action(G_ACTION_MAP(application.get()), G_ACTION(present.get()));
  // Activated without a startup id, as by the desktop's own launch tools.
  g_signal_connect(application.get(), "activate",
                   G_CALLBACK(+[](GApplication*, gpointer) { present_windows(nullptr); }), nullptr);

  GError* error = nullptr;
  // Without a session bus this succeeds as a run of its own; the lock then decides alone.
  if (!g_application_register(application.get(), nullptr, &error)) {
    std::cerr << "the session bus cannot tell whether the application already runs: " << error->message << std::endl;
    g_error_free(error);
    application.reset();
  } else if (g_application_get_is_remote(application.get())) {
    const char* startup_id = g_getenv(kStartupIdVariable);
    g_action_group_activate_action(G_ACTION_GROUP(application.get()), kPresentAction,
                                   g_variant_new_string(startup_id && g_utf8_validate(startup_id, -1, nullptr) ? startup_id : ""));
    // The request is sent asynchronously; it must leave before the process does.
    if (GDBusConnection* bus = g_application_get_dbus_connection(application.get()))
      g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    return std::unique_ptr<InstanceClaim>();
  }

  auto claim = std::make_unique<GioInstanceClaim>(std::move(application));
  auto lock = FolderLock::take(folder, kClosingRunWait);
  if (!lock.ok()) return std::move(lock).take_error();  // the claim gives the name back as it goes
  claim->hold(std::move(lock).value());
  return std::unique_ptr<InstanceClaim>(std::move(claim));
}

}  // namespace qb::platform
