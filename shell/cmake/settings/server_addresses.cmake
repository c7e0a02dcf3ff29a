# The two servers the page may reach, each parsed once into scheme, host and port, from which
# both the HTTP scope entry and the content-security policy's connect-src source are made, so
# the two can never name different servers. Included by CMakeLists.txt and by its test
# (shell/cmake/settings/server_addresses_test.cmake); nothing here needs a project.

# Parses an http or https URL and sets, in the caller's scope:
#   <prefix>_SCHEME, <prefix>_HOST (lower case), <prefix>_PORT (empty for the scheme's default),
#   <prefix>_ORIGIN (scheme, host and any port: the policy source),
#   <prefix>_SCOPE (the origin followed by "/**": every path, query and fragment on it).
# A URL that the scope cannot hold stops the configuration with a message naming <setting>.
function(qb_parse_server_url setting url prefix)
  set(hint "give an http or https URL of a host name or IPv4 address, with an optional port and path, such as https://api.example.com:8443")
  if(NOT url MATCHES "^([A-Za-z][A-Za-z0-9+.-]*)://([^/?#]*)([^?#]*)(.*)$")
    message(FATAL_ERROR "${setting}=\"${url}\" is not an absolute URL with a host; ${hint}")
  endif()
  string(TOLOWER "${CMAKE_MATCH_1}" scheme)
  set(authority "${CMAKE_MATCH_2}")
  set(rest "${CMAKE_MATCH_4}")
  if(NOT scheme STREQUAL "http" AND NOT scheme STREQUAL "https")
    message(FATAL_ERROR "${setting}=\"${url}\": the HTTP scope admits only http and https, not ${scheme}; ${hint}")
  endif()
  if(NOT rest STREQUAL "")
    message(FATAL_ERROR "${setting}=\"${url}\": a server URL takes no query or fragment; ${hint}")
  endif()
  if(authority MATCHES "@")
    message(FATAL_ERROR "${setting}=\"${url}\": a server URL takes no user name or password; ${hint}")
  endif()
  if(authority MATCHES "^\\[")
    message(FATAL_ERROR "${setting}=\"${url}\": the scope cannot hold an IPv6 address; ${hint}")
  endif()
  if(NOT authority MATCHES "^([^:]*)(:([0-9]*))?$")
    message(FATAL_ERROR "${setting}=\"${url}\": the port must be a number; ${hint}")
  endif()
  string(TOLOWER "${CMAKE_MATCH_1}" host)
  set(port "${CMAKE_MATCH_3}")
  # Names of letters, digits and hyphens, and IPv4 addresses: what a scope pattern and a policy
  # source both spell as the URL parser writes them.
  set(label "[a-z0-9]([a-z0-9-]*[a-z0-9])?")
  if(NOT host MATCHES "^${label}(\\.${label})*$")
    message(FATAL_ERROR "${setting}=\"${url}\": the host \"${host}\" is not a host name the scope can hold (write an international name in its xn-- form); ${hint}")
  endif()
  if(NOT port STREQUAL "")
    string(REGEX REPLACE "^0+([0-9])" "\\1" port "${port}")
    string(LENGTH "${port}" digits)
    if(digits GREATER 5 OR port GREATER 65535)
      message(FATAL_ERROR "${setting}=\"${url}\": the port ${port} is above 65535; ${hint}")
    endif()
    if((scheme STREQUAL "https" AND port EQUAL 443) OR (scheme STREQUAL "http" AND port EQUAL 80))
      set(port "")  # the URL parser drops a scheme's default port
    endif()
  endif()
  set(origin "${scheme}://${host}")
  if(NOT port STREQUAL "")
    string(APPEND origin ":${port}")
  endif()
  set(${prefix}_SCHEME "${scheme}" PARENT_SCOPE)
  set(${prefix}_HOST "${host}" PARENT_SCOPE)
  set(${prefix}_PORT "${port}" PARENT_SCOPE)
  set(${prefix}_ORIGIN "${origin}" PARENT_SCOPE)
  set(${prefix}_SCOPE "${origin}/**" PARENT_SCOPE)
endfunction()

# The default server from its base URL, the local development server from its host and port
# (plain HTTP); sets QB_DEFAULT_API_ORIGIN/_SCOPE and QB_DEV_SERVER_ORIGIN/_SCOPE.
function(qb_server_addresses base_url dev_host dev_port)
  qb_parse_server_url(QB_DEFAULT_API_BASE_URL "${base_url}" api)
  if(NOT dev_port MATCHES "^[0-9]+$" OR dev_port EQUAL 0 OR dev_port GREATER 65535)
    message(FATAL_ERROR "QB_DEV_SERVER_PORT=\"${dev_port}\" is not a port number from 1 to 65535")
  endif()
  math(EXPR dev_port "${dev_port}")  # no leading zeros
  if(dev_host MATCHES "[:/?#@]")
    message(FATAL_ERROR "QB_DEV_SERVER_HOST=\"${dev_host}\" must be a host name alone, without scheme or port")
  endif()
  qb_parse_server_url(QB_DEV_SERVER_HOST "http://${dev_host}:${dev_port}" dev)
  set(QB_DEFAULT_API_ORIGIN "${api_ORIGIN}" PARENT_SCOPE)
  set(QB_DEFAULT_API_SCOPE "${api_SCOPE}" PARENT_SCOPE)
  set(QB_DEV_SERVER_ORIGIN "${dev_ORIGIN}" PARENT_SCOPE)
  set(QB_DEV_SERVER_SCOPE "${dev_SCOPE}" PARENT_SCOPE)
endfunction()
