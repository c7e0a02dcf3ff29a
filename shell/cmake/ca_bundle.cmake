# The public web's root certificates, compiled into the shell so that no certificate store of
# the running system is consulted. Run in script mode (-P) this file writes the source; included
# from the top-level CMake it adds the build step and the generated source to qb_services.

if(CMAKE_SCRIPT_MODE_FILE)
  file(READ "${QB_CA_INPUT}" pem)
  string(REGEX MATCHALL "-----BEGIN CERTIFICATE-----" begins "${pem}")
  list(LENGTH begins count)
  if(count EQUAL 0)
    message(FATAL_ERROR "no certificates in ${QB_CA_INPUT}")
  endif()
  # Keep only the certificates themselves; the raw-string delimiter cannot occur in PEM text.
  string(REGEX MATCHALL "-----BEGIN CERTIFICATE-----[^-]+-----END CERTIFICATE-----" certs "${pem}")
  string(REPLACE ";" "\n" body "${certs}")
  file(WRITE "${QB_CA_OUTPUT}.tmp"
"// Generated at build time from ${QB_CA_INPUT}; do not edit.
#include \"services/http/ca_bundle.hpp\"

namespace qb::services::http {
namespace {
constexpr char kBundle[] = R\"qbpem(${body}
)qbpem\";
}  // namespace

std::string_view builtin_ca_bundle() { return {kBundle, sizeof(kBundle) - 1}; }
int builtin_root_count() { return ${count}; }

}  // namespace qb::services::http
")
  file(RENAME "${QB_CA_OUTPUT}.tmp" "${QB_CA_OUTPUT}")
  return()
endif()

set(QB_CA_BUNDLE_SOURCE "/etc/ssl/certs/ca-certificates.crt" CACHE FILEPATH
    "PEM bundle of root certificates compiled into the shell (Debian's ca-certificates)")
if(NOT EXISTS "${QB_CA_BUNDLE_SOURCE}")
  message(FATAL_ERROR "root certificate bundle ${QB_CA_BUNDLE_SOURCE} is missing (package ca-certificates)")
endif()

set(QB_CA_BUNDLE_CPP "${CMAKE_BINARY_DIR}/generated/ca_bundle.cpp")
add_custom_command(
  OUTPUT "${QB_CA_BUNDLE_CPP}"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_BINARY_DIR}/generated"
  COMMAND ${CMAKE_COMMAND} -DQB_CA_INPUT=${QB_CA_BUNDLE_SOURCE} -DQB_CA_OUTPUT=${QB_CA_BUNDLE_CPP}
          -P "${CMAKE_CURRENT_LIST_FILE}"
  DEPENDS "${QB_CA_BUNDLE_SOURCE}" "${CMAKE_CURRENT_LIST_FILE}"
  COMMENT "Compiling in the root certificates"
  VERBATIM)
target_sources(qb_services PRIVATE "${QB_CA_BUNDLE_CPP}")
