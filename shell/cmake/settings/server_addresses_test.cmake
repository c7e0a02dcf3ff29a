# cmake -P server_addresses_test.cmake: the scope entries and policy sources the build derives
# from its server settings, and the settings it refuses. With -DBASE_URL=... -DDEV_HOST=...
# -DDEV_PORT=... it derives that one set and prints it (a refused one ends the run with an error).
include(${CMAKE_CURRENT_LIST_DIR}/server_addresses.cmake)

if(DEFINED BASE_URL)
  qb_server_addresses("${BASE_URL}" "${DEV_HOST}" "${DEV_PORT}")
  message("${QB_DEFAULT_API_SCOPE}|${QB_DEFAULT_API_ORIGIN}|${QB_DEV_SERVER_SCOPE}|${QB_DEV_SERVER_ORIGIN}")
  return()
endif()

set(failures 0)

# Each case: base URL, dev host, dev port, then the expected default-server scope and source and
# the dev-server scope and source, or "refused" and a piece of the message.
function(check base_url dev_host dev_port)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -DBASE_URL=${base_url} -DDEV_HOST=${dev_host} -DDEV_PORT=${dev_port}
            -P ${CMAKE_CURRENT_LIST_FILE}
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REGEX REPLACE "[ \n]+" " " err "${err}")  # messages come wrapped
  string(STRIP "${err}" err)
  set(case "${base_url} ${dev_host}:${dev_port}")
  if(ARGV3 STREQUAL "refused")
    if(status EQUAL 0)
      message(SEND_ERROR "${case}: accepted as ${err}, should be refused")
    elseif(NOT err MATCHES "${ARGV4}")
      message(SEND_ERROR "${case}: refused with \"${err}\", which does not say \"${ARGV4}\"")
    endif()
  else()
    set(expected "${ARGV3}|${ARGV4}|${ARGV5}|${ARGV6}")
    if(NOT status EQUAL 0)
      message(SEND_ERROR "${case}: refused with \"${err}\", should give ${expected}")
    elseif(NOT err STREQUAL expected)
      message(SEND_ERROR "${case}: gave ${err}, should give ${expected}")
    endif()
  endif()
endfunction()

set(dev_scope "http://localhost:3000/**")
set(dev_origin "http://localhost:3000")
# Against the default development server: each base URL and the origin its scope stands on.
set(accepted
    "https://api.quillbrace.example"            "https://api.quillbrace.example"
    "https://api.example.test:8443"             "https://api.example.test:8443"
    "https://api.example.test:8443/quill/v1/"   "https://api.example.test:8443"
    "HTTPS://API.Example.TEST:443"              "https://api.example.test"
    "http://10.0.0.5:8080/api"                  "http://10.0.0.5:8080"
    "http://intranet.example:80"                "http://intranet.example")
while(accepted)
  list(POP_FRONT accepted base_url origin)
  check("${base_url}" localhost 3000 "${origin}/**" "${origin}" ${dev_scope} ${dev_origin})
endwhile()
check("https://api.example.test:008443" dev.example 04200
      "https://api.example.test:8443/**" "https://api.example.test:8443" "http://dev.example:4200/**" "http://dev.example:4200")
check("https://api.example.test" localhost 80
      "https://api.example.test/**" "https://api.example.test" "http://localhost/**" "http://localhost")

# Refused base URLs, against the default development server, each with a piece of its message.
set(refusals
    "api.example.test"                  "is not an absolute URL"
    "ftp://api.example.test"            "admits only http and https, not ftp"
    "https://api.example.test/?x=1"     "no query or fragment"
    "https://api.example.test#top"      "no query or fragment"
    "https://user:pw@api.example.test"  "no user name or password"
    "https://api.example.test:84x3"     "port must be a number"
    "https://api.example.test:65536"    "above 65535"
    "https://[::1]:8443"                "cannot hold an IPv6 address"
    "https://api.*.test"                "not a host name the scope can hold"
    "https://"                          "not a host name the scope can hold")
while(refusals)
  list(POP_FRONT refusals base_url piece)
  check("${base_url}" localhost 3000 refused "${piece}")
endwhile()
check("https://api.example.test" localhost 0 refused "QB_DEV_SERVER_PORT=\"0\" is not a port number")
check("https://api.example.test" localhost 70000 refused "QB_DEV_SERVER_PORT=\"70000\" is not a port number")
check("https://api.example.test" localhost 3k refused "QB_DEV_SERVER_PORT=\"3k\" is not a port number")
check("https://api.example.test" "localhost:3000" 3000 refused "QB_DEV_SERVER_HOST=\"localhost:3000\" must be a host name alone")
