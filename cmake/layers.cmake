# The program's layers, each a static library built from one folder of src.
#
#   scanner_layer(<target> <folder> SOURCES <files>...
#                 [LAYERS <folders>...] [PRIVATE_LAYERS <folders>...]
#                 [LIBRARIES <cmake link items>...])
#
# LAYERS are the layers below that this one builds on and exposes (linked
# PUBLIC), PRIVATE_LAYERS those it only uses inside (linked PRIVATE); both are
# named by folder. This declaration is the layer graph's one statement: the
# links follow from it, and so does the include check (tests/check_layers.cmake
# reads the graph written here into the build folder).
#
# A layer's public headers are the ones at the top of its folder. Its
# detail/ folder holds headers for its own sources only: the include folder
# that users of the layer get holds a link to each public header and none to
# detail/, so an include of "<layer>/detail/..." from another layer finds no
# file. The layer itself, and a test of its internals that asks with
# scanner_layer_internals, also see detail/.

set(SCANNER_LAYER_GRAPH ${PROJECT_BINARY_DIR}/layers/graph.cmake)
file(WRITE ${SCANNER_LAYER_GRAPH} "# The layer graph, written by cmake/layers.cmake at configure time.\nset(layers \"\")\n")

function(scanner_layer target folder)
  cmake_parse_arguments(PARSE_ARGV 2 layer "" "" "SOURCES;LAYERS;PRIVATE_LAYERS;LIBRARIES")
  add_library(${target} STATIC ${layer_SOURCES})
  set_property(GLOBAL PROPERTY SCANNER_LAYER_TARGET_${folder} ${target})

  # Users of the layer: a folder named like the layer with a link to each public header.
  set(public_dir ${PROJECT_BINARY_DIR}/layers/public/${folder})
  file(REMOVE_RECURSE ${public_dir})
  file(MAKE_DIRECTORY ${public_dir}/${folder})
  file(GLOB headers CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR}/src/${folder}
       ${PROJECT_SOURCE_DIR}/src/${folder}/*.hpp)
  foreach(header ${headers})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${folder}/${header} ${public_dir}/${folder}/${header} SYMBOLIC)
  endforeach()
  target_include_directories(${target} PUBLIC ${public_dir})

  # The layer itself: its whole folder, detail/ included.
  set(private_dir ${PROJECT_BINARY_DIR}/layers/private/${folder})
  file(MAKE_DIRECTORY ${private_dir})
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${folder} ${private_dir}/${folder} SYMBOLIC)
  target_include_directories(${target} BEFORE PRIVATE ${private_dir})
  set_property(TARGET ${target} PROPERTY SCANNER_PRIVATE_INCLUDE_DIR ${private_dir})

  foreach(visibility PUBLIC PRIVATE)
    set(list_name layer_LAYERS)
    if(visibility STREQUAL PRIVATE)
      set(list_name layer_PRIVATE_LAYERS)
    endif()
    foreach(below ${${list_name}})
      get_property(below_target GLOBAL PROPERTY SCANNER_LAYER_TARGET_${below})
      if(NOT below_target)
        message(FATAL_ERROR "layer ${folder} builds on ${below}, which is not a layer defined before it")
      endif()
      target_link_libraries(${target} ${visibility} ${below_target})
    endforeach()
  endforeach()
  if(layer_LIBRARIES)
    target_link_libraries(${target} ${layer_LIBRARIES})
  endif()

  # Everything a layer may include: what it links, and what those expose.
  set(allowed ${layer_LAYERS} ${layer_PRIVATE_LAYERS})
  foreach(below ${layer_LAYERS} ${layer_PRIVATE_LAYERS})
    get_property(exposed GLOBAL PROPERTY SCANNER_LAYER_EXPOSES_${below})
    list(APPEND allowed ${exposed})
  endforeach()
  list(REMOVE_DUPLICATES allowed)
  set(exposes ${layer_LAYERS})
  foreach(below ${layer_LAYERS})
    get_property(exposed GLOBAL PROPERTY SCANNER_LAYER_EXPOSES_${below})
    list(APPEND exposes ${exposed})
  endforeach()
  list(REMOVE_DUPLICATES exposes)
  set_property(GLOBAL PROPERTY SCANNER_LAYER_EXPOSES_${folder} ${exposes})
  file(APPEND ${SCANNER_LAYER_GRAPH} "list(APPEND layers ${folder})\nset(allowed_${folder} \"${allowed}\")\n")
endfunction()

# Lets `target` (a test of a layer's internals) include the layer's detail/ headers.
# Does nothing when the test is not built (a ThreadSanitizer build defines only some).
function(scanner_layer_internals target folder)
  if(NOT TARGET ${target})
    return()
  endif()
  get_property(layer_target GLOBAL PROPERTY SCANNER_LAYER_TARGET_${folder})
  get_property(private_dir TARGET ${layer_target} PROPERTY SCANNER_PRIVATE_INCLUDE_DIR)
  target_include_directories(${target} BEFORE PRIVATE ${private_dir})
endfunction()
