# The Windows executable's resources (icon group, manifest, version block) cannot be linked
# here, but Debian's mingw windres compiles the script, which proves it valid; the compiled
# resources are then read back and checked against what the executable must carry.
#
# Included by the top-level CMakeLists it registers the test; run with `cmake -P` it is the test.

if(NOT CMAKE_SCRIPT_MODE_FILE)
  add_test(NAME windows_resources
    COMMAND "${CMAKE_COMMAND}"
      "-DQB_WINDOWS_DIR=${CMAKE_CURRENT_LIST_DIR}/../windows"
      "-DQB_OUT_DIR=${CMAKE_BINARY_DIR}/windows_resources"
      -P "${CMAKE_CURRENT_LIST_FILE}")
  set_tests_properties(windows_resources PROPERTIES SKIP_REGULAR_EXPRESSION "windres not found; skipped")
  return()
endif()

find_program(QB_WINDRES x86_64-w64-mingw32-windres)
if(NOT QB_WINDRES)
  message("windows_resources: x86_64-w64-mingw32-windres not found; skipped")
  return()
endif()
# windres wants a C preprocessor; the mingw compiler is not installed, the host's serves.
find_program(QB_CPP cpp REQUIRED)

file(MAKE_DIRECTORY "${QB_OUT_DIR}")
foreach(format res coff)
  execute_process(
    COMMAND "${QB_WINDRES}" "--preprocessor=${QB_CPP}" -i quillbrace.rc -O ${format}
            -o "${QB_OUT_DIR}/quillbrace.${format}"
    WORKING_DIRECTORY "${QB_WINDOWS_DIR}"
    RESULT_VARIABLE status ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "windres -O ${format} failed (${status}):\n${errors}")
  endif()
endforeach()

execute_process(
  COMMAND "${QB_WINDRES}" -i "${QB_OUT_DIR}/quillbrace.res" -O rc
  RESULT_VARIABLE status OUTPUT_VARIABLE rc ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "windres could not read back the compiled resources:\n${errors}")
endif()

set(failures "")
function(expect pattern what)
  if(NOT rc MATCHES "${pattern}")
    set(failures "${failures}\n  ${what}" PARENT_SCOPE)
  endif()
endfunction()

# Every resource in English (United States), and nothing in another language.
string(REGEX MATCHALL "LANGUAGE [0-9]+, [0-9]+" languages "${rc}")
list(REMOVE_DUPLICATES languages)
if(NOT languages STREQUAL "LANGUAGE 9, 1")
  string(APPEND failures "\n  languages: ${languages}, expected only LANGUAGE 9, 1")
endif()

# Icon group 32512: 48, 32, 16 and 256 (written 0) pixels, 32 bits each, in this order.
expect("32512 14 /[*] RT_GROUP_ICON [*]/" "icon group 32512")
expect("Has 4 elements" "four icon images")
expect("\"\\\\060\\\\060\\\\000\\\\000\", 1, 32, [^\n]*1,\t/[*] Element no 1" "first image 48x48x32")
expect("\"\\\\040\\\\040\\\\000\\\\000\", 1, 32, [^\n]*2,\t/[*] Element no 2" "second image 32x32x32")
expect("\"\\\\020\\\\020\\\\000\\\\000\", 1, 32, [^\n]*3,\t/[*] Element no 3" "third image 16x16x32")
expect("\"\\\\000\\\\000\\\\000\\\\000\", 1, 32, [^\n]*4\t/[*] Element no 4" "fourth image 256x256x32")
# Uncompressed bitmaps: each image starts with a 40-byte BITMAPINFOHEADER, not a PNG signature.
foreach(image 1 2 3 4)
  expect("\n${image} 3 /[*] RT_ICON [*]/ [^\n]*\nBEGIN\n  0x28L" "icon image ${image} is a bitmap")
endforeach()

# Manifest 1 with the one Common-Controls dependency, no execution level, no DPI setting.
expect("\n1 24 /[*] RT_MANIFEST [*]/" "manifest 1")
foreach(attribute
    "type=\"\"win32\"\"" "name=\"\"Microsoft.Windows.Common-Controls\"\"" "version=\"\"6.0.0.0\"\""
    "processorArchitecture=\"\"[*]\"\"" "publicKeyToken=\"\"6595b64144ccf1df\"\"" "language=\"\"[*]\"\"")
  expect("${attribute}" "manifest ${attribute}")
endforeach()
foreach(absent requestedExecutionLevel dpiAware dpiAwareness)
  if(rc MATCHES "${absent}")
    string(APPEND failures "\n  manifest must not carry ${absent}")
  endif()
endforeach()

# Version block.
expect("\n1 VERSIONINFO\n" "version block 1")
expect("FILEVERSION 0, 1, 0, 0\n" "file version 0.1.0.0")
expect("PRODUCTVERSION 0, 1, 0, 0\n" "product version 0.1.0.0")
expect("FILEFLAGSMASK 0x3f\n" "file flags mask 0x3F")
if(rc MATCHES "\n FILEFLAGS ")
  string(APPEND failures "\n  file flags must be 0")  # windres prints them only when set
endif()
expect("FILEOS 0x40004\n" "operating system 0x40004")
expect("FILETYPE 0x1\n" "file type application")
expect("BLOCK \"000004b0\"" "string table 000004b0")
expect("VALUE \"CompanyName\", \"quillbrace\"\n" "CompanyName")
expect("VALUE \"FileDescription\", \"quillBrace\"\n" "FileDescription")
expect("VALUE \"FileVersion\", \"0.1.0\"\n" "FileVersion")
expect("VALUE \"ProductName\", \"quillBrace\"\n" "ProductName")
expect("VALUE \"ProductVersion\", \"0.1.0\"\n" "ProductVersion")
expect("VALUE \"Translation\", 0x0, 1200\n" "translation 0x0000 0x04b0")

if(failures)
  message(FATAL_ERROR "compiled Windows resources differ from what the executable must carry:${failures}")
endif()
message("windows_resources: quillbrace.rc compiles and carries the icon group, manifest and version block")
