# Checks that every C++ source and header of the project is formatted as the
# repository's .clang-format says:
#   cmake -DSOURCE_DIR=<repository> -DCLANG_FORMAT=<program> -P check_format.cmake
# Fails listing the files that clang-format would change (`clang-format -i FILE`
# fixes one).
set(files "")
foreach(folder src tests bench tools fuzz)
  file(GLOB_RECURSE found ${SOURCE_DIR}/${folder}/*.cpp ${SOURCE_DIR}/${folder}/*.hpp)
  list(APPEND files ${found})
endforeach()
list(SORT files)

execute_process(COMMAND ${CLANG_FORMAT} --dry-run --Werror ${files}
                RESULT_VARIABLE result ERROR_VARIABLE report OUTPUT_QUIET)
if(NOT result EQUAL 0)
  string(REGEX MATCHALL "[^\n]+: (error|warning): code should be clang-formatted" lines "${report}")
  set(unformatted "")
  foreach(line ${lines})
    string(REGEX REPLACE ":[0-9]+:[0-9]+: (error|warning): .*" "" path "${line}")
    file(RELATIVE_PATH path ${SOURCE_DIR} ${path})
    list(APPEND unformatted ${path})
  endforeach()
  list(REMOVE_DUPLICATES unformatted)
  list(JOIN unformatted "\n  " shown)
  message(FATAL_ERROR "Not formatted as .clang-format says:\n  ${shown}\n${report}")
endif()
list(LENGTH files count)
message(STATUS "${count} files formatted")
