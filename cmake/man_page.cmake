# Writes a program's manual page from its own --help output and a template
# holding the hand-written parts, so the options in the manual never drift from
# the program.
#   cmake -DPROGRAM=<built program> -DVERSION=<version text> -DTEMPLATE=<.1.in> -DOUTPUT=<.1>
#         -P man_page.cmake
# The template's @DESCRIPTION@ is the help's first line (less a leading
# "name: "), @INTRODUCTION@ the paragraphs between it and the usage line,
# @SYNOPSIS@ the usage line, @OPTIONS@ one entry per option (a heading ending
# in ":" after the options starts a subsection), @VERSION@ the version text.
# An option line reads "  [-x, ]--name[ <VALUE>| VALUE]  help text"; a more
# deeply indented line that follows continues the help text.
# With -DNOTE=<file>, the file's text (a section of its own) comes before the
# EXIT STATUS section.
cmake_minimum_required(VERSION 3.25)  # the project's policies, in script mode too

foreach(variable PROGRAM VERSION TEMPLATE OUTPUT)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "man_page.cmake needs -D${variable}=...")
  endif()
endforeach()

# EMULATOR (optional, empty by default): what runs a cross-compiled program.
execute_process(COMMAND ${EMULATOR} ${PROGRAM} --help OUTPUT_VARIABLE help RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --help failed: ${status}")
endif()

# Text as troff shows it literally: backslashes escaped, hyphens as minus
# signs, and a line that starts with a control character kept as text.
function(troff_text text result_var)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  if(text MATCHES "^[.']")
    set(text "\\&${text}")
  endif()
  set(${result_var} "${text}" PARENT_SCOPE)
endfunction()

# The help text as a list of lines. A list item cannot hold a semicolon, so
# semicolons travel as a character the help never holds (the unit separator).
string(ASCII 31 semicolon_stand_in)
string(REPLACE ";" "${semicolon_stand_in}" help "${help}")
string(REPLACE "\n" ";" help_lines "${help}")

set(description "")
set(introduction "")
set(synopsis "")
set(options "")
set(part description)  # description, introduction, options
set(in_option FALSE)
foreach(line IN LISTS help_lines)
  string(REPLACE "${semicolon_stand_in}" ";" line "${line}")
  if(part STREQUAL "description")
    string(REGEX REPLACE "^[^ :]+: " "" line "${line}")
    troff_text("${line}" description)
    set(part introduction)
  elseif(line MATCHES "^Usage: ([^ ]+) (.*)$")
    troff_text("${CMAKE_MATCH_1}" name)
    troff_text("${CMAKE_MATCH_2}" usage_rest)
    set(synopsis ".B ${name}\n${usage_rest}")
    set(part options)
  elseif(part STREQUAL "introduction")
    if(line STREQUAL "")
      if(NOT introduction STREQUAL "" AND NOT introduction MATCHES "\n\\.PP\n$")
        string(APPEND introduction ".PP\n")
      endif()
    else()
      troff_text("${line}" line)
      string(APPEND introduction "${line}\n")
    endif()
  elseif(line MATCHES "^ +((-[A-Za-z]), )?(--[A-Za-z0-9-]+)( <([^>]+)>| ([A-Z][A-Z_]*))?(  +(.*))?$")
    set(short "${CMAKE_MATCH_2}")
    set(long "${CMAKE_MATCH_3}")
    set(value "${CMAKE_MATCH_5}${CMAKE_MATCH_6}")
    set(about "${CMAKE_MATCH_8}")
    troff_text("${long}" long)
    set(term "\\fB${long}\\fR")
    if(NOT short STREQUAL "")
      troff_text("${short}" short)
      set(term "\\fB${short}\\fR, ${term}")
    endif()
    if(NOT value STREQUAL "")  # not if(value): a value name like "N" is false to CMake
      troff_text("${value}" value)
      set(term "${term} \\fI${value}\\fR")
    endif()
    string(APPEND options ".TP\n${term}\n")
    if(NOT about STREQUAL "")
      troff_text("${about}" about)
      string(APPEND options "${about}\n")
    endif()
    set(in_option TRUE)
  elseif(in_option AND line MATCHES "^      +([^ -].*)$")
    troff_text("${CMAKE_MATCH_1}" more)
    string(APPEND options "${more}\n")
  elseif(line MATCHES "^([^ ].*):$" AND NOT line STREQUAL "Options:")
    troff_text("${CMAKE_MATCH_1}" heading)
    string(REPLACE "\"" "\\(dq" heading "${heading}")
    string(APPEND options ".SS \"${heading}\"\n")
    set(in_option FALSE)
  else()
    set(in_option FALSE)
  endif()
endforeach()
if(synopsis STREQUAL "" OR options STREQUAL "")
  message(FATAL_ERROR "${PROGRAM} --help has no usage line or no options")
endif()
string(STRIP "${introduction}" introduction)
string(REGEX REPLACE "\n\\.PP$" "" introduction "${introduction}")
string(STRIP "${options}" options)

set(DESCRIPTION "${description}")
set(INTRODUCTION "${introduction}")
set(SYNOPSIS "${synopsis}")
set(OPTIONS "${options}")
troff_text("${VERSION}" VERSION)
configure_file(${TEMPLATE} ${OUTPUT} @ONLY)
if(DEFINED NOTE)
  file(READ ${OUTPUT} page)
  file(READ ${NOTE} note)
  string(FIND "${page}" "\n.SH EXIT STATUS\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${TEMPLATE} has no EXIT STATUS section to put ${NOTE} before")
  endif()
  string(REPLACE "\n.SH EXIT STATUS\n" "\n${note}.SH EXIT STATUS\n" page "${page}")
  file(WRITE ${OUTPUT} "${page}")
endif()
