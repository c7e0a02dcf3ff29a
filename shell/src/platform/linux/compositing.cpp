#include "platform/linux/compositing.hpp"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <dirent.h>
#include <glib.h>
#include <limits.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

namespace qb::platform {

namespace {

// WebKit's own switches of the compositing path: a user who sets any of them, to any value, has
// chosen, and WebKit reads them itself.
constexpr const char* kUserChoices[] = {
    "WEBKIT_DISABLE_COMPOSITING_MODE",
    "WEBKIT_FORCE_COMPOSITING_MODE",
    "WEBKIT_DISABLE_DMABUF_RENDERER",
    "WEBKIT_FORCE_DMABUF_RENDERER",
};

bool has_word(const char* list, std::string_view word) {
  if (!list) return false;
  for (std::string_view rest = list; !rest.empty();) {
    auto end = rest.find(' ');
    if (rest.substr(0, end) == word) return true;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return false;
}

template <typename Fn>
Fn egl_function(const char* name) {
  return reinterpret_cast<Fn>(eglGetProcAddress(name));
}

// Every EGL device but Mesa's software one is initialised in turn; the first whose driver is
// not a software rasterizer is a GPU. A device whose driver does not load counts as none: Mesa
// then renders in software. Nothing is drawn and no GL context is made.
GlRenderer egl_gl_renderer() {
  const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  auto query_devices = egl_function<PFNEGLQUERYDEVICESEXTPROC>("eglQueryDevicesEXT");
  auto device_string = egl_function<PFNEGLQUERYDEVICESTRINGEXTPROC>("eglQueryDeviceStringEXT");
  auto platform_display = egl_function<PFNEGLGETPLATFORMDISPLAYEXTPROC>("eglGetPlatformDisplayEXT");
  // Too old an EGL to tell: leave WebKit its default.
  if (!has_word(client, "EGL_EXT_platform_device") || !query_devices || !device_string || !platform_display)
    return GlRenderer::hardware;

  EGLint count = 0;
  if (!query_devices(0, nullptr, &count) || count <= 0) return GlRenderer::software;
  std::vector<EGLDeviceEXT> devices(static_cast<std::size_t>(count));
  if (!query_devices(count, devices.data(), &count)) return GlRenderer::software;
  devices.resize(static_cast<std::size_t>(count));

  for (EGLDeviceEXT device : devices) {
    if (has_word(device_string(device, EGL_EXTENSIONS), "EGL_MESA_device_software")) continue;
    EGLDisplay display = platform_display(EGL_PLATFORM_DEVICE_EXT, device, nullptr);
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, nullptr, nullptr)) continue;
    bool software = false;
    if (has_word(eglQueryString(display, EGL_EXTENSIONS), "EGL_MESA_query_driver")) {
      auto driver_name = egl_function<PFNEGLGETDISPLAYDRIVERNAMEPROC>("eglGetDisplayDriverName");
      const char* driver = driver_name ? driver_name(display) : nullptr;
      software = driver && (std::strcmp(driver, "swrast") == 0 || std::strcmp(driver, "kms_swrast") == 0);
    }
    eglTerminate(display);
    if (!software) return GlRenderer::hardware;
  }
  return GlRenderer::software;
}

// Kernel drivers of GPUs whose GL Mesa or the vendor renders in hardware. Virtual GPUs
// (virtio_gpu, vmwgfx) render in hardware only when the host lends them 3D: EGL is asked.
constexpr std::string_view kGpuDrivers[] = {"amdgpu", "i915", "nouveau", "nvidia", "radeon", "xe"};

bool is_gpu_driver(std::string_view driver) {
  for (auto known : kGpuDrivers)
    if (driver == known) return true;
  return false;
}

}  // namespace

Compositing choose_compositing(const MachineFacts& facts) {
  for (const char* name : kUserChoices)
    if (facts.env(name)) return {CompositingPath::webkit_default, std::string(name) + " is set"};
  auto drivers = facts.render_node_drivers();
  if (drivers.empty()) return {CompositingPath::no_gpu, "no DRM render node"};
  for (const auto& driver : drivers)
    if (is_gpu_driver(driver)) return {CompositingPath::webkit_default, "a render node of " + driver};
  if (facts.gl_renderer() == GlRenderer::software)
    return {CompositingPath::no_gpu, "EGL finds only a software rasterizer"};
  return {CompositingPath::webkit_default, "EGL finds a GPU driver"};
}

void apply_compositing(const Compositing& choice) {
  bool no_gpu = choice.path == CompositingPath::no_gpu;
  g_debug("compositing: %s (%s)", no_gpu ? "no GPU compositing" : "WebKit's default", choice.reason.c_str());
  if (no_gpu) setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
}

std::vector<std::string> render_node_drivers_in(const std::string& dev_dir, const std::string& sys_dir) {
  std::vector<std::string> drivers;
  DIR* dir = opendir(dev_dir.c_str());
  if (!dir) return drivers;
  while (dirent* entry = readdir(dir)) {
    if (std::strncmp(entry->d_name, "renderD", 7) != 0) continue;
    std::string link = sys_dir + "/" + entry->d_name + "/device/driver";
    char target[PATH_MAX];
    ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
    std::string_view path(target, length > 0 ? static_cast<std::size_t>(length) : 0);
    drivers.emplace_back(path.substr(path.find_last_of('/') + 1));
  }
  closedir(dir);
  return drivers;
}

MachineFacts machine_facts() {
  return {
      [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
      },
      [] { return render_node_drivers_in("/dev/dri", "/sys/class/drm"); },
      egl_gl_renderer,
  };
}

}  // namespace qb::platform
