# SPDX-License-Identifier: Apache-2.0
# One compile-fail check: slot_misuse.cpp with CASE 0 must compile, with
# CASE=${CASE} it must not, and the first error must name the line marked
# "fails: CASE ${CASE}" (and, when EXPECT is given, contain that text).
#   cmake -DCXX=... -DSOURCE=... -DINCLUDES="a;b" -DCASE=n [-DEXPECT=text] -P compile_fails.cmake
set(flags -std=c++20 -fsyntax-only -Wall -Wextra -Werror)
foreach(dir IN LISTS INCLUDES)
  list(APPEND flags -I${dir})
endforeach()

execute_process(COMMAND ${CXX} ${flags} -DCASE=0 ${SOURCE}
  RESULT_VARIABLE control_result ERROR_VARIABLE control_errors)
if(NOT control_result EQUAL 0)
  message(FATAL_ERROR "the correct uses (CASE 0) do not compile:\n${control_errors}")
endif()

execute_process(COMMAND ${CXX} ${flags} -DCASE=${CASE} ${SOURCE}
  RESULT_VARIABLE result ERROR_VARIABLE errors)
if(result EQUAL 0)
  message(FATAL_ERROR "CASE ${CASE} compiled, but it misuses a slot")
endif()

file(STRINGS ${SOURCE} lines)
set(number 0)
set(marked "")
foreach(line IN LISTS lines)
  math(EXPR number "${number} + 1")
  if(line MATCHES "// fails: CASE ([0-9]+ )*${CASE}( |$)")
    set(marked ${number})
  endif()
endforeach()
if(marked STREQUAL "")
  message(FATAL_ERROR "no line of ${SOURCE} is marked for CASE ${CASE}")
endif()
get_filename_component(name ${SOURCE} NAME)
if(NOT errors MATCHES "${name}:${marked}:")
  message(FATAL_ERROR "CASE ${CASE} failed, but not at line ${marked}:\n${errors}")
endif()
if(DEFINED EXPECT AND NOT errors MATCHES "${EXPECT}")
  message(FATAL_ERROR "CASE ${CASE} failed without \"${EXPECT}\":\n${errors}")
endif()
message(STATUS "CASE ${CASE} is refused at line ${marked}")
