# Writes a C++ source that holds every PEM certificate of ROOTS_DIR, concatenated,
# as one byte array. Run by the build whenever the root set changes.
file(GLOB root_files ${ROOTS_DIR}/*.crt)
list(SORT root_files)
set(pem "")
foreach(root_file ${root_files})
  file(READ ${root_file} content)
  string(APPEND pem "${content}")
  if(NOT content MATCHES "\n$")
    string(APPEND pem "\n")
  endif()
endforeach()
list(LENGTH root_files root_count)
string(LENGTH "${pem}" pem_length)
file(WRITE ${OUTPUT}.tmp "${pem}")
file(READ ${OUTPUT}.tmp hex HEX)
file(REMOVE ${OUTPUT}.tmp)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){32})" "\\1\n" bytes "${bytes}")
file(WRITE ${OUTPUT} "// Generated at build time from ${ROOTS_DIR} (${root_count} certificates).\n"
  "#include <cstddef>\n"
  "namespace scanner::feed::detail {\n"
  "extern const unsigned char builtin_roots_pem[] = {\n${bytes}\n};\n"
  "extern const std::size_t builtin_roots_pem_size = ${pem_length};\n"
  "extern const std::size_t builtin_roots_count = ${root_count};\n"
  "}\n")
