# The front end travels inside the shell: qb_embed_dist turns every file of dist/ into one
# Brotli stream of a constant table (with the policy's script digests) compiled into qb_framework.

set(QB_DIST_DIR "${CMAKE_SOURCE_DIR}/dist")
if(NOT IS_DIRECTORY "${QB_DIST_DIR}" OR NOT EXISTS "${QB_DIST_DIR}/index.html")
  message(FATAL_ERROR
    "The front end's build output ${QB_DIST_DIR} is missing (or has no index.html). "
    "Build the front end first: `make build` does it (or `npm run build -w frontend`).")
endif()

find_package(PkgConfig REQUIRED)
pkg_check_modules(QB_BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)
find_package(OpenSSL REQUIRED COMPONENTS Crypto)

# The generator's core is a library so the tests can run it on a folder of their own.
add_library(qb_embed_core STATIC "${CMAKE_CURRENT_LIST_DIR}/../tools/embed_dist_core.cpp")
target_include_directories(qb_embed_core PUBLIC "${CMAKE_CURRENT_LIST_DIR}/../tools")
target_link_libraries(qb_embed_core PUBLIC qb_base)
target_compile_features(qb_embed_core PUBLIC cxx_std_20)
target_link_libraries(qb_embed_core PUBLIC PkgConfig::QB_BROTLIENC OpenSSL::Crypto)

add_executable(qb_embed_dist "${CMAKE_CURRENT_LIST_DIR}/../tools/embed_dist.cpp")
target_link_libraries(qb_embed_dist PRIVATE qb_embed_core)

file(GLOB_RECURSE QB_DIST_FILES CONFIGURE_DEPENDS "${QB_DIST_DIR}/*")
set(QB_EMBEDDED_ASSETS_CPP "${CMAKE_BINARY_DIR}/generated/embedded_assets.cpp")
add_custom_command(
  OUTPUT "${QB_EMBEDDED_ASSETS_CPP}"
  COMMAND qb_embed_dist "${QB_DIST_DIR}" "${QB_EMBEDDED_ASSETS_CPP}"
  DEPENDS qb_embed_dist ${QB_DIST_FILES}
  COMMENT "Embedding the front end from dist/"
  VERBATIM)
target_sources(qb_framework PRIVATE "${QB_EMBEDDED_ASSETS_CPP}")

# The tests may be defined after this file is included.
function(qb_embed_dist_attach_tests)
  if(TARGET qb_shell_tests)
    target_link_libraries(qb_shell_tests PRIVATE qb_embed_core)
  endif()
endfunction()
cmake_language(DEFER CALL qb_embed_dist_attach_tests)
