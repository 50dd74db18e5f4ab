# Checks that every source of a layer includes headers only of its own layer and
# of the layers it builds on, and no other layer's detail/ headers:
#   cmake -DSOURCE_DIR=<src> -DGRAPH=<build>/layers/graph.cmake -P check_layers.cmake
# Fails with one line per include that points up, sideways or into another
# layer's private part. The allowed graph comes from the layers' own
# declarations (cmake/layers.cmake writes it at configure time).
include(${GRAPH})

set(violations "")
foreach(layer ${layers})
  file(GLOB_RECURSE sources ${SOURCE_DIR}/${layer}/*.hpp ${SOURCE_DIR}/${layer}/*.cpp)
  foreach(source ${sources})
    file(STRINGS ${source} include_lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line ${include_lines})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" header "${line}")
      # A relative include is resolved against the including file's folder.
      get_filename_component(source_dir ${source} DIRECTORY)
      if(EXISTS ${source_dir}/${header})
        get_filename_component(resolved ${source_dir}/${header} ABSOLUTE)
        file(RELATIVE_PATH header ${SOURCE_DIR} ${resolved})
      endif()
      string(REGEX MATCH "^[^/]+" target_layer "${header}")
      if(target_layer STREQUAL layer)
        continue()
      endif()
      if(header MATCHES "^[^/]+/detail/")
        file(RELATIVE_PATH shown ${SOURCE_DIR} ${source})
        list(APPEND violations "src/${shown}: ${layer} may not include \"${header}\", private to ${target_layer}")
        continue()
      endif()
      list(FIND layers "${target_layer}" known)
      list(FIND allowed_${layer} "${target_layer}" allowed)
      if(known EQUAL -1 OR allowed EQUAL -1)
        file(RELATIVE_PATH shown ${SOURCE_DIR} ${source})
        list(APPEND violations "src/${shown}: ${layer} may not include \"${header}\"")
      endif()
    endforeach()
  endforeach()
endforeach()

if(violations)
  list(JOIN violations "\n" report)
  message(FATAL_ERROR "Includes against the layer order:\n${report}")
endif()
list(LENGTH layers layer_count)
message(STATUS "Layer includes in order (${layer_count} layers)")
