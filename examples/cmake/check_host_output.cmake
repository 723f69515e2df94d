# Runs a sample host and checks what it printed and wrote against examples/data/expected_results.txt.
#
#   cmake -DEXPECTED=<expected_results.txt> -DHOST=<vbs|cpp> -DOUTPUT_DIR=<folder> -DLOG=<file>
#         -P check_host_output.cmake -- <host command...>
#
# The output folder is emptied first. Every expected line for '*' or HOST must be a line of the
# host's output, and every file named by a sha256 line must exist in OUTPUT_DIR with that
# digest. The host's output goes to LOG, not a pipe: Wine's service processes started by the
# first program of a prefix inherit its standard handles and would hold a pipe open.
cmake_minimum_required(VERSION 3.25)

set(command "")
set(after_separator FALSE)
math(EXPR last "${CMAKE_ARGC} - 1")
foreach(i RANGE ${last})
  if(after_separator)
    list(APPEND command "${CMAKE_ARGV${i}}")
  elseif(CMAKE_ARGV${i} STREQUAL "--")
    set(after_separator TRUE)
  endif()
endforeach()
if(NOT command OR NOT EXPECTED OR NOT HOST OR NOT OUTPUT_DIR OR NOT LOG)
  message(FATAL_ERROR "usage: cmake -DEXPECTED=.. -DHOST=.. -DOUTPUT_DIR=.. -DLOG=.. -P check_host_output.cmake -- command...")
endif()

file(REMOVE_RECURSE "${OUTPUT_DIR}")
file(MAKE_DIRECTORY "${OUTPUT_DIR}")
execute_process(COMMAND ${command}
  INPUT_FILE /dev/null OUTPUT_FILE "${LOG}" ERROR_FILE "${LOG}.err"
  RESULT_VARIABLE rc)
file(READ "${LOG}" output)
file(READ "${LOG}.err" errors)
message("${output}${errors}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the host ended with ${rc}")
endif()

string(REPLACE "\r" "" output "${output}")
string(REPLACE "\n" ";" output_lines "${output}")
file(STRINGS "${EXPECTED}" expected_lines)
set(failures "")
foreach(line IN LISTS expected_lines)
  if(line MATCHES "^#" OR line STREQUAL "")
    continue()
  endif()
  string(REPLACE "\t" ";" fields "${line}")
  list(GET fields 0 tag)
  list(GET fields 1 value)
  if(tag STREQUAL "sha256")
    list(GET fields 2 digest)
    if(NOT EXISTS "${OUTPUT_DIR}/${value}")
      list(APPEND failures "missing file ${value}")
    else()
      file(SHA256 "${OUTPUT_DIR}/${value}" actual)
      if(NOT actual STREQUAL digest)
        list(APPEND failures "file ${value} differs from the expected bytes")
      endif()
    endif()
  elseif(tag STREQUAL "*" OR tag STREQUAL HOST)
    list(FIND output_lines "${value}" found)
    if(found LESS 0)
      list(APPEND failures "missing line: ${value}")
    endif()
  endif()
endforeach()

if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "the ${HOST} host's results differ from ${EXPECTED}:\n  ${text}")
endif()
message("all expected lines and files found")
