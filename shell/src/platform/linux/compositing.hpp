#pragma once
// Which compositing path the web view takes on this machine. WebKit's default composites with
// GL; without a GPU that GL is Mesa's software rasterizer, whose buffers cost the web process
// some 150 MB and start-up time for nothing, so there the web view draws without compositing.

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qb::platform {

enum class CompositingPath {
  webkit_default,  // GPU compositing, or whatever the user's own WebKit setting says
  no_gpu,          // no accelerated compositing
};

enum class GlRenderer { hardware, software };

struct Compositing {
  CompositingPath path;
  std::string reason;  // what decided it, for the debug log
};

// The facts the choice reads, each asked for only when the earlier ones leave it open.
struct MachineFacts {
  std::function<std::optional<std::string>(const char* name)> env;
  // The kernel driver behind each DRM render node this process can open ("" when unknown).
  std::function<std::vector<std::string>()> render_node_drivers;
  // Loads a GL driver (tens of milliseconds): asked only when no render node is a known GPU's.
  std::function<GlRenderer()> gl_renderer;
};

Compositing choose_compositing(const MachineFacts& facts);

// Before GTK and WebKit start: no GPU compositing is WebKit's WEBKIT_DISABLE_DMABUF_RENDERER,
// which saves more memory and start-up time than the hardware acceleration policy NEVER (the
// UI process then sets up no GL at all). Programs the shell starts inherit it, harmlessly: they
// run on the same machine.
void apply_compositing(const Compositing& choice);

// This machine's facts: the environment, /dev/dri with /sys/class/drm, and EGL's devices.
MachineFacts machine_facts();

// The kernel driver of each renderD<n> in `dev_dir`, read from `sys_dir`/<node>/device/driver.
std::vector<std::string> render_node_drivers_in(const std::string& dev_dir, const std::string& sys_dir);

}  // namespace qb::platform
