# Accton board libraries: each board directory holds its tables and what
# only it does; the sources here implement the rest of the platform
# interface from those tables and are compiled into every Accton library.
#
#   vornp_add_accton_board_library(<target>
#       OUTPUT_NAME ... MODULE ... SOURCES <board sources>
#       [EXTRA accton_file accton_unsupported]   # further shared sources
#       [EXPORTS ...])
set(VORNP_ACCTON_DIR ${CMAKE_CURRENT_LIST_DIR})

function(vornp_add_accton_board_library target)
  cmake_parse_arguments(A "" "OUTPUT_NAME;MODULE" "SOURCES;EXTRA;EXPORTS" ${ARGN})
  set(sources ${A_SOURCES})
  foreach(s accton_fani accton_ledi accton_psui accton_sfpi accton_sysi accton_thermali
            ${A_EXTRA})
    list(APPEND sources ${VORNP_ACCTON_DIR}/${s}.c)
  endforeach()
  vornp_add_board_library(${target} OUTPUT_NAME ${A_OUTPUT_NAME} MODULE ${A_MODULE}
                          SOURCES ${sources} EXPORTS ${A_EXPORTS})
  target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${VORNP_ACCTON_DIR})
  # The shared sources log through the board module's log object.
  target_compile_definitions(${target} PRIVATE BOARD_MODULE=${A_MODULE})
endfunction()
