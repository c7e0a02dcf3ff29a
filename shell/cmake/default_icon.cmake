# The window's default icon is the first (48 by 48) image of icons/icon.ico, turned top-down
# and into RGBA at build time, so the picture has a single source.

add_library(qb_icon_core STATIC "${CMAKE_CURRENT_LIST_DIR}/../tools/ico_image.cpp")
target_include_directories(qb_icon_core PUBLIC "${CMAKE_CURRENT_LIST_DIR}/../tools")
target_link_libraries(qb_icon_core PUBLIC qb_base)
target_compile_features(qb_icon_core PUBLIC cxx_std_20)

add_executable(qb_default_icon "${CMAKE_CURRENT_LIST_DIR}/../tools/make_default_icon.cpp")
target_link_libraries(qb_default_icon PRIVATE qb_icon_core)

set(QB_ICON_ICO "${CMAKE_CURRENT_LIST_DIR}/../icons/icon.ico")
set(QB_DEFAULT_ICON_CPP "${CMAKE_BINARY_DIR}/generated/default_icon.cpp")
add_custom_command(
  OUTPUT "${QB_DEFAULT_ICON_CPP}"
  COMMAND qb_default_icon "${QB_ICON_ICO}" "${QB_DEFAULT_ICON_CPP}"
  DEPENDS qb_default_icon "${QB_ICON_ICO}"
  COMMENT "Generating the default window icon from icons/icon.ico"
  VERBATIM)
target_sources(qb_app PRIVATE "${QB_DEFAULT_ICON_CPP}")

function(qb_default_icon_attach_tests)
  if(TARGET qb_shell_tests)
    target_link_libraries(qb_shell_tests PRIVATE qb_icon_core)
    target_compile_definitions(qb_shell_tests PRIVATE QB_ICON_ICO="${QB_ICON_ICO}")
  endif()
endfunction()
cmake_language(DEFER CALL qb_default_icon_attach_tests)
