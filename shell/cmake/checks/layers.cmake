# The layers' direction as tests: a header of each layer compiles with its library's include
# path, and a header of the layer above does not, so a library given a wider include path
# (the whole of shell/src, say) fails here instead of quietly letting upward includes build.
function(qb_layer_probes)
  set(QB_LAYER_PROBES
    # library       a header of its own      a header of the layer above
    "qb_base        base/text.hpp            platform/files.hpp"
    "qb_platform    platform/files.hpp       framework/url.hpp"
    "qb_framework   framework/url.hpp        services/store.hpp"
    "qb_services    services/store.hpp       app/lib.hpp")
  set(probe_dir "${CMAKE_BINARY_DIR}/layer-probes")
  foreach(row ${QB_LAYER_PROBES})
    string(REGEX REPLACE " +" ";" row "${row}")
    list(GET row 0 library)
    list(GET row 1 own)
    list(GET row 2 above)
    # The library's include path as its own sources see it, those of the layers below included.
    file(GENERATE OUTPUT "${probe_dir}/${library}.flags"
         CONTENT "-I$<JOIN:$<TARGET_PROPERTY:${library},INCLUDE_DIRECTORIES>,\n-I>\n"
         NEWLINE_STYLE UNIX)
    foreach(kind own above)
      set(source "${probe_dir}/${library}-${kind}.cpp")
      file(WRITE "${source}" "#include \"${${kind}}\"\n")
      add_test(NAME layers.${library}.${kind}
               COMMAND ${CMAKE_CXX_COMPILER} -std=c++20 -fsyntax-only "@${probe_dir}/${library}.flags" "${source}")
    endforeach()
    set_tests_properties(layers.${library}.above PROPERTIES
      PASS_REGULAR_EXPRESSION "${above}: No such file")
  endforeach()
endfunction()
qb_layer_probes()
