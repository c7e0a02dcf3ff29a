# Benchmark programs (bench/): built only on request, by scripts/run-bench through `make bench`.

set(QB_BENCH_DIR "${CMAKE_SOURCE_DIR}/bench")
set(QB_BENCH_OUTPUT "${CMAKE_BINARY_DIR}/bench")

# Start-up: the bare window (the floor) and the product with a first-load marker.
add_executable(qb_bare_window EXCLUDE_FROM_ALL
  "${QB_BENCH_DIR}/startup/bare_window.c" "${QB_BENCH_DIR}/startup/load_marker.c")
target_link_libraries(qb_bare_window PRIVATE PkgConfig::GTK PkgConfig::WEBKIT)

add_executable(qb_startup_probe EXCLUDE_FROM_ALL
  "${QB_BENCH_DIR}/startup/product_probe.cpp" "${QB_BENCH_DIR}/startup/load_marker.c")
target_include_directories(qb_startup_probe PRIVATE "${QB_BENCH_DIR}/startup")
target_link_libraries(qb_startup_probe PRIVATE qb_shell)

# What the compositing choice costs at start.
add_executable(qb_compositing_probe EXCLUDE_FROM_ALL "${QB_BENCH_DIR}/startup/compositing_probe.cpp")
target_link_libraries(qb_compositing_probe PRIVATE qb_shell)

set(QB_BENCH_TARGETS qb_bare_window qb_startup_probe qb_compositing_probe)

# One asset request of the main bundle against a copy of its uncompressed bytes.
find_package(benchmark QUIET)
if(benchmark_FOUND)
  add_executable(qb_asset_bench EXCLUDE_FROM_ALL "${QB_BENCH_DIR}/startup/asset_bench.cpp")
  target_link_libraries(qb_asset_bench PRIVATE qb_shell benchmark::benchmark)
  list(APPEND QB_BENCH_TARGETS qb_asset_bench)
endif()

set_target_properties(${QB_BENCH_TARGETS} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${QB_BENCH_OUTPUT}")
add_custom_target(qb_bench DEPENDS ${QB_BENCH_TARGETS})
