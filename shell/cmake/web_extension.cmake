# The web-process extension of the invoke bridge's side channel: a shared object that WebKit
# loads into the web process, from the folder web-extensions/ beside the executables.
pkg_check_modules(WEBKIT_EXTENSION REQUIRED IMPORTED_TARGET webkit2gtk-web-extension-4.1)

add_library(quillbrace-web-extension MODULE
  ${QB_SHELL_DIR}/src/platform/linux/web_extension/extension.cpp
  ${QB_SHELL_DIR}/src/platform/linux/side_channel_protocol.cpp
  ${QB_SHELL_DIR}/src/platform/linux/sealed_memfd.cpp
  ${QB_SHELL_DIR}/src/base/text.cpp)
# It sits in the platform layer: it sees the base and the platform, and nothing above them.
target_include_directories(quillbrace-web-extension PRIVATE ${QB_LAYER_ROOTS}/base ${QB_LAYER_ROOTS}/platform)
# Never instrumented: the web process that loads it is not (an ASan runtime would have to come first).
target_compile_options(quillbrace-web-extension PRIVATE -Wall -Wextra -fvisibility=hidden -fno-sanitize=all)
target_link_options(quillbrace-web-extension PRIVATE -fno-sanitize=all)
target_link_libraries(quillbrace-web-extension PRIVATE PkgConfig::WEBKIT_EXTENSION)
set_target_properties(quillbrace-web-extension PROPERTIES
  PREFIX "lib"
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/web-extensions)
add_dependencies(qb_platform quillbrace-web-extension)
