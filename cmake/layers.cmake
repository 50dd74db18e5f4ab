# The program's layers, each a static library built from one folder of src.
#
# A layer sees only its own headers and those of the layers it links: its public
# include folder (in the build tree) holds a single link, named like the layer,
# to its own source folder. An include of a layer that is not linked therefore
# fails to compile, and a call into one fails to link in the programs (tests,
# tools) that link only the layers below. tests/check_layers.cmake checks the
# include lines of the sources against the allowed graph as well.
function(scanner_layer target folder)
  cmake_parse_arguments(PARSE_ARGV 2 layer "" "" "SOURCES")
  add_library(${target} STATIC ${layer_SOURCES})
  set(include_dir ${PROJECT_BINARY_DIR}/layers/${folder})
  file(MAKE_DIRECTORY ${include_dir})
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${folder} ${include_dir}/${folder} SYMBOLIC)
  target_include_directories(${target} PUBLIC ${include_dir})
endfunction()
