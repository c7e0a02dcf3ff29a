# The HTTP service's benchmark (bench/http); built only when asked for:
#   cmake --build <build> --target qb_http_bench
add_executable(qb_http_bench EXCLUDE_FROM_ALL
  ${CMAKE_SOURCE_DIR}/bench/http/http_bench.cpp
  ${CMAKE_SOURCE_DIR}/shell/tests/support/test_http_server.cpp)
target_include_directories(qb_http_bench PRIVATE ${CMAKE_SOURCE_DIR}/shell/tests)
target_link_libraries(qb_http_bench PRIVATE qb_shell)
set_target_properties(qb_http_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
