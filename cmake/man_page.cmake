# Writes the scanner-tui manual page from the program's own --help and
# --version output and a template holding the hand-written parts, so the
# options in the manual never drift from the program.
#   cmake -DPROGRAM=<built scanner-tui> -DTEMPLATE=<.1.in> -DOUTPUT=<.1> -P man_page.cmake
cmake_minimum_required(VERSION 3.25)  # the project's policies, in script mode too

function(run_program flag result_var)
  execute_process(COMMAND ${PROGRAM} ${flag} OUTPUT_VARIABLE output RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${PROGRAM} ${flag} failed: ${status}")
  endif()
  set(${result_var} "${output}" PARENT_SCOPE)
endfunction()

# Text as troff shows it literally: backslashes escaped, hyphens as minus signs.
function(troff_text text result_var)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  set(${result_var} "${text}" PARENT_SCOPE)
endfunction()

run_program(--help help)
run_program(--version version_line)

# The help text as a list of lines (semicolons would split list items).
string(REPLACE ";" "\\;" help "${help}")
string(REPLACE "\n" ";" help_lines "${help}")
list(GET help_lines 0 description)

set(synopsis "")
set(options "")
foreach(line IN LISTS help_lines)
  if(line MATCHES "^Usage: ([^ ]+) (.*)$")
    troff_text("${CMAKE_MATCH_1}" name)
    troff_text("${CMAKE_MATCH_2}" usage_rest)
    set(synopsis ".B ${name}\n${usage_rest}")
  elseif(line MATCHES "^ +((-[A-Za-z]), )?(--[A-Za-z0-9-]+)( <([^>]+)>)?( +(.*))?$")
    set(short "${CMAKE_MATCH_2}")
    set(long "${CMAKE_MATCH_3}")
    set(value "${CMAKE_MATCH_5}")
    set(about "${CMAKE_MATCH_7}")
    troff_text("${long}" long)
    set(term "\\fB${long}\\fR")
    if(short)
      troff_text("${short}" short)
      set(term "\\fB${short}\\fR, ${term}")
    endif()
    if(value)
      troff_text("${value}" value)
      set(term "${term} \\fI${value}\\fR")
    endif()
    troff_text("${about}" about)
    string(APPEND options ".TP\n${term}\n${about}\n")
  endif()
endforeach()
if(synopsis STREQUAL "" OR options STREQUAL "")
  message(FATAL_ERROR "${PROGRAM} --help has no usage line or no options")
endif()
string(STRIP "${options}" options)

string(STRIP "${version_line}" version_line)
string(REGEX REPLACE "^[^ ]+ " "" VERSION "${version_line}")
troff_text("${VERSION}" VERSION)
troff_text("${description}" DESCRIPTION)
set(SYNOPSIS "${synopsis}")
set(OPTIONS "${options}")
configure_file(${TEMPLATE} ${OUTPUT} @ONLY)
