# (Named to come after prog.cmake, whose harness it uses.)
# Tests of the L3 and VXLAN mirrors: quentad against the simulated OF-DPA
# switch in a namespace of the test's own, and the view of the switch's dump
# they compare with.
velt_add_gtest(quenta_l3_switch_view_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/l3/switch_view_test.cc
          ${CMAKE_CURRENT_LIST_DIR}/l3/switch_view.cc)
target_include_directories(quenta_l3_switch_view_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/l3)

# The L3 mirror's store of reachability registrations, without a kernel.
if(TARGET quenta_netlink)
  velt_add_gtest(quenta_l3_registrations_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/l3/l3_registrations_test.cc
    LIBS quenta_netlink
    LABELS tsan)
endif()

if(TARGET ofdpa_sim_client AND TARGET quentad_prog_harness)
  # The rig (also the benchmark's) and the fixture of the tests.
  add_library(quenta_l3_rig STATIC
    ${CMAKE_CURRENT_LIST_DIR}/l3/l3_rig.cc
    ${CMAKE_CURRENT_LIST_DIR}/l3/switch_view.cc)
  target_include_directories(quenta_l3_rig PUBLIC ${CMAKE_CURRENT_LIST_DIR}/l3)
  target_compile_options(quenta_l3_rig PRIVATE ${VELT_WARNINGS})
  target_link_libraries(quenta_l3_rig PUBLIC quentad_prog_harness ofdpa_sim_client
    $<TARGET_OBJECTS:quenta_tsan_suppressions>
   )
  target_compile_definitions(quenta_l3_rig PRIVATE
    OFDPA_RPCD_BINARY="$<TARGET_FILE:ofdpa-rpcd>"
    QUENTAD_BINARY="$<TARGET_FILE:quentad>")
  add_dependencies(quenta_l3_rig ofdpa-rpcd quentad ofdpa-sim)

  add_library(quenta_l3_sim_testing STATIC ${CMAKE_CURRENT_LIST_DIR}/l3/l3_sim_fixture.cc)
  target_compile_options(quenta_l3_sim_testing PRIVATE ${VELT_WARNINGS})
  target_link_libraries(quenta_l3_sim_testing PUBLIC quenta_l3_rig GTest::gtest)

  velt_add_gtest(quenta_l3_scenario_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/l3/l3_scenario_test.cc
    LIBS quenta_l3_sim_testing
    LABELS tsan
    TIMEOUT 300)

  # 100,000 routes in and out of the kernel, quentad without verbose logs:
  # put there with iproute2, and by a routing daemon (FRR's zebra and bgpd,
  # private instances of the test's own).
  add_library(quenta_l3_churn_testing STATIC
    ${CMAKE_CURRENT_LIST_DIR}/l3/l3_churn_fixture.cc
    ${CMAKE_CURRENT_LIST_DIR}/l3/frr_daemons.cc)
  target_compile_options(quenta_l3_churn_testing PRIVATE ${VELT_WARNINGS})
  target_link_libraries(quenta_l3_churn_testing PUBLIC quenta_l3_sim_testing)

  velt_add_gtest(quenta_l3_churn_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/l3/l3_churn_test.cc
    LIBS quenta_l3_churn_testing
    TIMEOUT 600)

  velt_add_gtest(quenta_l3_frr_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/l3/l3_frr_test.cc
    LIBS quenta_l3_churn_testing
    LABELS tsan
    TIMEOUT 1500)
endif()

# In the mirror with the recording switch: VXLAN, next hops following
# their neighbours, the ids the L3 mirror gives back, and routes changed
# while the netlink socket overruns.
if(TARGET quenta_mirror_testing)
  foreach(test_timeout vxlan:120 l3_reachability:120 l3_id_return:60 l3_overrun:300)
    string(REPLACE ":" ";" pair ${test_timeout})
    list(GET pair 0 test)
    list(GET pair 1 timeout)
    velt_add_gtest(quenta_${test}_test
      SOURCES ${CMAKE_CURRENT_LIST_DIR}/l3/${test}_test.cc
      LIBS quenta_mirror_testing
      LABELS tsan
      TIMEOUT ${timeout})
  endforeach()
endif()
