# (Named to come after prog.cmake, whose harness it uses.)
# Tests of the L3 and VXLAN mirrors: quentad against the simulated OF-DPA
# switch in a namespace of the test's own, and the view of the switch's dump
# they compare with.
velt_add_gtest(quenta_l3_switch_view_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/l3/switch_view_test.cc
          ${CMAKE_CURRENT_LIST_DIR}/l3/switch_view.cc)
target_include_directories(quenta_l3_switch_view_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/l3)

if(TARGET ofdpa_sim_client AND TARGET quentad_prog_harness)
  add_library(quenta_l3_sim_testing STATIC
    ${CMAKE_CURRENT_LIST_DIR}/l3/l3_sim_fixture.cc
    ${CMAKE_CURRENT_LIST_DIR}/l3/switch_view.cc)
  target_include_directories(quenta_l3_sim_testing PUBLIC ${CMAKE_CURRENT_LIST_DIR}/l3)
  target_compile_options(quenta_l3_sim_testing PRIVATE ${VELT_WARNINGS})
  target_link_libraries(quenta_l3_sim_testing PUBLIC quentad_prog_harness
    ofdpa_sim_client GTest::gtest)
  target_compile_definitions(quenta_l3_sim_testing PRIVATE
    OFDPA_RPCD_BINARY="$<TARGET_FILE:ofdpa-rpcd>"
    QUENTAD_BINARY="$<TARGET_FILE:quentad>")

  velt_add_gtest(quenta_l3_scenario_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/l3/l3_scenario_test.cc
    LIBS quenta_l3_sim_testing $<TARGET_OBJECTS:quenta_tsan_suppressions>
    LABELS tsan
    TIMEOUT 300)
  add_dependencies(quenta_l3_scenario_test ofdpa-rpcd quentad ofdpa-sim)
endif()

if(TARGET quenta_mirror_testing)
  velt_add_gtest(quenta_vxlan_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/l3/vxlan_test.cc
    LIBS quenta_mirror_testing
    LABELS tsan
    TIMEOUT 120)
endif()
