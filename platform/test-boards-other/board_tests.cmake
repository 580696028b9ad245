# The tests every Delta and Celestica board library gets:
#
#   vornp_add_board_tests(<library target>
#       MODULE <module> TEST <gtest target> SOURCES <test sources>
#       PLATFORM <platform name printed by vornpd> OBJECTS <objects it lists>
#       SYMBOLS <the board's own exported symbols>)
#
# the board's table tests (GoogleTest), the exact export list
# (<test dir>/exports.txt), every infrastructure export present beside the
# board's own symbols, and vornpd with the stand-in core library loading it.
set(VORNP_BOARD_TESTS_DIR ${CMAKE_CURRENT_LIST_DIR})

function(vornp_add_board_tests lib)
  cmake_parse_arguments(A "" "MODULE;TEST;PLATFORM;OBJECTS" "SOURCES;SYMBOLS" ${ARGN})
  string(REGEX REPLACE "_test$" "" name ${A_TEST})
  velt_add_gtest(${A_TEST} SOURCES ${A_SOURCES} LIBS ${lib} ${CMAKE_DL_LIBS})
  target_include_directories(${A_TEST} PRIVATE ${VORNP_BOARD_TESTS_DIR})
  # The tests answer some of the library's file accesses from the executable.
  set_target_properties(${A_TEST} PROPERTIES ENABLE_EXPORTS ON)

  add_test(NAME ${name}_exports
    COMMAND ${VORNP_BOARD_TESTS_DIR}/check_exports.sh
            $<TARGET_FILE:${lib}> ${CMAKE_CURRENT_SOURCE_DIR}/exports.txt)
  add_test(NAME ${name}_vornpd
    COMMAND ${VORNP_BOARD_TESTS_DIR}/vornpd_smoke.sh
            $<TARGET_FILE:vornpd> $<TARGET_FILE:${lib}> ${A_PLATFORM} ${A_OBJECTS})
  add_test(NAME ${name}_infra_exports
    COMMAND /usr/bin/python3 ${PROJECT_SOURCE_DIR}/platform/test/check_exports.py
            $<TARGET_FILE:${lib}> ${A_MODULE} ${PROJECT_SOURCE_DIR}/platform/test/infra_exports.txt
            ${A_SYMBOLS})
endfunction()
