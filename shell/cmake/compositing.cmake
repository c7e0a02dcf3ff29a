# The compositing choice asks EGL about the machine's GL devices (platform/linux/compositing.cpp).
pkg_check_modules(EGL REQUIRED IMPORTED_TARGET egl)
target_link_libraries(qb_platform PRIVATE PkgConfig::EGL)
