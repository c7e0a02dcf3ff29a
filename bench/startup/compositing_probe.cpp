// What the shell's compositing choice costs at start, once, in a fresh process (run.ts starts
// it many times): the choice as it runs on this machine, the EGL device query alone, and one
// initialisation of an EGL display with Mesa's software driver, the closest this machine has
// to what the query pays per device on a machine with a render node (it loads a GL driver).
#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/linux/compositing.hpp"

namespace {

double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// -1 when this machine has no such device.
double software_display_ms() {
  auto query_devices = reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(eglGetProcAddress("eglQueryDevicesEXT"));
  auto device_string = reinterpret_cast<PFNEGLQUERYDEVICESTRINGEXTPROC>(eglGetProcAddress("eglQueryDeviceStringEXT"));
  auto platform_display =
      reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
  EGLint count = 0;
  if (!query_devices || !device_string || !platform_display || !query_devices(0, nullptr, &count)) return -1;
  std::vector<EGLDeviceEXT> devices(static_cast<std::size_t>(count));
  query_devices(count, devices.data(), &count);
  for (EGLDeviceEXT device : devices) {
    const char* extensions = device_string(device, EGL_EXTENSIONS);
    if (!extensions || !std::strstr(extensions, "EGL_MESA_device_software")) continue;
    auto start = std::chrono::steady_clock::now();
    EGLDisplay display = platform_display(EGL_PLATFORM_DEVICE_EXT, device, nullptr);
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, nullptr, nullptr)) return -1;
    eglTerminate(display);
    return ms_since(start);
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace qb::platform;
  const char* what = argc > 1 ? argv[1] : "choice";
  auto facts = machine_facts();
  auto start = std::chrono::steady_clock::now();
  if (std::strcmp(what, "choice") == 0) {
    auto choice = choose_compositing(facts);
    double took = ms_since(start);
    std::printf("%.3f %s: %s\n", took, choice.path == CompositingPath::no_gpu ? "no GPU compositing" : "WebKit's default",
                choice.reason.c_str());
  } else if (std::strcmp(what, "egl-query") == 0) {
    auto renderer = facts.gl_renderer();
    double took = ms_since(start);
    std::printf("%.3f %s\n", took, renderer == GlRenderer::software ? "software" : "hardware");
  } else if (std::strcmp(what, "egl-display") == 0) {
    std::printf("%.3f\n", software_display_ms());
  } else {
    std::fprintf(stderr, "usage: %s [choice|egl-query|egl-display]\n", argv[0]);
    return 2;
  }
}
