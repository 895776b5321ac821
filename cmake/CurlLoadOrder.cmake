# The launcher opens libcurl with dlopen (src/http/CurlLibrary.cpp) one library
# at a time, so that the VM it creates meanwhile can use the dynamic loader in
# between. This writes what that needs, as this machine resolves it:
#   LARKSPIRE_CURL_SONAME        the name to open libcurl by
#   LARKSPIRE_CURL_DEPENDENCIES  libcurl's dependency closure, leaves first
# into ${CMAKE_BINARY_DIR}/generated/http/CurlLoadOrder.h. A library missing
# at run time is skipped: opening libcurl then loads the rest in one go.

get_filename_component(curl_real "${CURL_LIBRARY_RELEASE}" REALPATH)
if(NOT curl_real)
  get_filename_component(curl_real "${CURL_LIBRARIES}" REALPATH)
endif()

execute_process(COMMAND "${CMAKE_OBJDUMP}" -p "${curl_real}"
  OUTPUT_VARIABLE curl_headers RESULT_VARIABLE objdump_status ERROR_QUIET)
string(REGEX MATCH "SONAME +([^\n ]+)" soname_line "${curl_headers}")
set(curl_soname "${CMAKE_MATCH_1}")
if(objdump_status OR NOT curl_soname)
  message(FATAL_ERROR "could not read the SONAME of ${curl_real}")
endif()

# ldd lists the closure in the loader's (breadth-first) order; reversed, each
# library mostly comes after what it needs.
execute_process(COMMAND ldd "${curl_real}" OUTPUT_VARIABLE ldd_output RESULT_VARIABLE ldd_status ERROR_QUIET)
set(dependencies "")
if(NOT ldd_status)
  string(REPLACE "\n" ";" ldd_lines "${ldd_output}")
  foreach(line IN LISTS ldd_lines)
    # "\tlibfoo.so.1 => /path/libfoo.so.1 (0x...)"; the vDSO and the loader
    # itself have no "=>" with a path.
    if(line MATCHES "^[ \t]*([^ \t]+) => /")
      list(PREPEND dependencies "${CMAKE_MATCH_1}")
    endif()
  endforeach()
endif()

set(header "// Written by cmake/CurlLoadOrder.cmake.\n#pragma once\n\n")
string(APPEND header "#define LARKSPIRE_CURL_SONAME \"${curl_soname}\"\n")
string(APPEND header "#define LARKSPIRE_CURL_DEPENDENCIES")
foreach(name IN LISTS dependencies)
  string(APPEND header " \"${name}\",")
endforeach()
string(APPEND header "\n")
set(curl_load_order_header "${CMAKE_BINARY_DIR}/generated/http/CurlLoadOrder.h")
if(EXISTS "${curl_load_order_header}")
  file(READ "${curl_load_order_header}" previous)
endif()
if(NOT previous STREQUAL header)
  file(WRITE "${curl_load_order_header}" "${header}")
endif()
