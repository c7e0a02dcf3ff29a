// The compositing path: a user's WebKit setting wins, then no render node or a software GL
// driver means no GPU compositing; EGL is asked only when no render node is a known GPU's.
#include "platform/linux/compositing.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <vector>

#include "support/temp_dir.hpp"

namespace qb::platform {
namespace {

struct Row {
  const char* name;
  std::map<std::string, std::string> env;
  // Each string is the kernel driver of one render node, and an empty string means the driver is
  // unknown.
  std::vector<std::string> drivers;  // one per render node
  GlRenderer renderer;
  CompositingPath expected;
  // These two flags record whether choose_compositing must consult the driver and GL callbacks,
  // which checks that the facts are read lazily.
  bool asks_drivers;
  bool asks_gl;
};

constexpr auto kSoftware = GlRenderer::software;
constexpr auto kHardware = GlRenderer::hardware;
constexpr auto kDefault = CompositingPath::webkit_default;
constexpr auto kNoGpu = CompositingPath::no_gpu;

TEST(Compositing, DecisionTable) {
  // The rows encode this order. Any value of a path-choosing WebKit variable, even "0" or empty,
  // yields webkit_default without reading other facts. Otherwise no render node means no_gpu. A
  // driver such as i915 or amdgpu means webkit_default without GL. Only virtual or unknown drivers
  // lead to the GL query, where hardware means webkit_default and software means no_gpu.
  const Row rows[] = {
      {"no render node", {}, {}, kHardware, kNoGpu, true, false},
      {"a GPU's render node", {}, {"i915"}, kSoftware, kDefault, true, false},
      {"a GPU beside a virtual one", {}, {"virtio_gpu", "amdgpu"}, kSoftware, kDefault, true, false},
      {"virtual GPU without 3D", {}, {"virtio_gpu"}, kSoftware, kNoGpu, true, true},
      {"virtual GPU with 3D from the host", {}, {"vmwgfx"}, kHardware, kDefault, true, true},
      {"render node of an unknown driver", {}, {""}, kSoftware, kNoGpu, true, true},
      {"user disables the DMABUF renderer", {{"WEBKIT_DISABLE_DMABUF_RENDERER", "1"}}, {}, kSoftware, kDefault,
       false, false},
      {"user keeps the DMABUF renderer with 0", {{"WEBKIT_DISABLE_DMABUF_RENDERER", "0"}}, {}, kSoftware,
       kDefault, false, false},
      {"user forces the DMABUF renderer, empty value", {{"WEBKIT_FORCE_DMABUF_RENDERER", ""}}, {}, kSoftware,
       kDefault, false, false},
      {"user disables compositing", {{"WEBKIT_DISABLE_COMPOSITING_MODE", "1"}}, {"i915"}, kHardware, kDefault,
       false, false},
      {"user forces compositing without a GPU", {{"WEBKIT_FORCE_COMPOSITING_MODE", "1"}}, {}, kSoftware,
       kDefault, false, false},
      {"another WebKit variable is no choice of path", {{"WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1"}}, {},
       kHardware, kNoGpu, true, false},
  };
  for (const auto& row : rows) {
    bool asked_drivers = false;
    bool asked_gl = false;
    // MachineFacts takes three callables: an environment lookup returning nullopt for unset names,
    // the render-node driver list and the GL renderer kind.
    MachineFacts facts{
        [&](const char* name) -> std::optional<std::string> {
          auto found = row.env.find(name);
          return found == row.env.end() ? std::nullopt : std::optional<std::string>(found->second);
        },
        [&] {
          asked_drivers = true;
          return row.drivers;
        },
        [&] {
          asked_gl = true;
          return row.renderer;
        },
    };
    auto choice = choose_compositing(facts);
    EXPECT_EQ(choice.path, row.expected) << row.name << ": " << choice.reason;
    // Every decision must carry a reason, whichever path it picks.
    EXPECT_FALSE(choice.reason.empty()) << row.name;
    EXPECT_EQ(asked_drivers, row.asks_drivers) << row.name;
    EXPECT_EQ(asked_gl, row.asks_gl) << row.name;
  }
}

TEST(Compositing, RenderNodesAndTheirKernelDrivers) {
  test::TempDir root;
  // render_node_drivers_in takes the /dev/dri and sysfs roots as arguments, so the test can point
  // it at a temporary tree.
  const std::string dev = root / "dev/dri";
  const std::string sys = root / "sys/class/drm";
  // A missing /dev/dri gives an empty list, not an error.
  EXPECT_TRUE(render_node_drivers_in(dev, sys).empty()) << "no /dev/dri at all";

  test::write_text(root.path() / "dev/dri/card0", "");
  test::write_text(root.path() / "dev/dri/by-path/pci-0000:00:02.0-render", "");
  // Neither card0 nor the by-path entry counts as a render node.
  EXPECT_TRUE(render_node_drivers_in(dev, sys).empty()) << "a card without a render node";

  // renderD128 as sysfs shows it: device/driver links to the driver's folder.
  test::write_text(root.path() / "dev/dri/renderD128", "");
  std::filesystem::create_directories(root.path() / "sys/bus/pci/drivers/i915");
  std::filesystem::create_directories(root.path() / "sys/class/drm/renderD128/device");
  // The expected driver name "i915" is the last component of this relative link's target.
  std::filesystem::create_directory_symlink("../../../../bus/pci/drivers/i915",
                                            root.path() / "sys/class/drm/renderD128/device/driver");
  EXPECT_EQ(render_node_drivers_in(dev, sys), std::vector<std::string>{"i915"});

  // A node this process sees in /dev but sysfs does not describe: driver unknown.
  test::write_text(root.path() / "dev/dri/renderD129", "");
  auto drivers = render_node_drivers_in(dev, sys);
  // The result order is not fixed, so it is sorted before comparison.
  std::sort(drivers.begin(), drivers.end());
  // A node without a sysfs entry is still listed, with an empty driver name, which the decision
  // table treats as an unknown driver.
  EXPECT_EQ(drivers, (std::vector<std::string>{"", "i915"}));
}

}  // namespace
}  // namespace qb::platform
