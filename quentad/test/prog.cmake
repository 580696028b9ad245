# Switch programming of the controller: bookkeeping, and the operations
# against the simulated OF-DPA switch and Open vSwitch.
velt_add_gtest(quentad_prog_bookkeeping_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/controller_bookkeeping_test.cc
  LIBS quenta_controller)

velt_add_gtest(quentad_prog_results_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/prog_results_test.cc
  LIBS quenta_controller quenta_recording_nbi $<TARGET_OBJECTS:quenta_tsan_suppressions>
  LABELS tsan)

# Shared by the tests that run the controller against a switch.
add_library(quentad_prog_harness STATIC ${CMAKE_CURRENT_LIST_DIR}/prog_harness.cc)
target_include_directories(quentad_prog_harness PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_compile_options(quentad_prog_harness PRIVATE ${VELT_WARNINGS})
target_link_libraries(quentad_prog_harness PUBLIC quenta_controller quenta_recording_nbi)

velt_add_gtest(quentad_prog_ovs_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/prog_ovs_test.cc
  LIBS quentad_prog_harness quenta_core_test_support velt_test_ovs
  LABELS tsan
  TIMEOUT 120)

velt_add_gtest(quentad_prog_rpc_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/prog_rpc_test.cc
  LIBS quentad_prog_harness quenta_core_test_support velt_test_ovs
  LABELS tsan
  TIMEOUT 120)

velt_add_gtest(quentad_prog_sim_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/prog_sim_test.cc
  LIBS quentad_prog_harness ofdpa_sim_client $<TARGET_OBJECTS:quenta_tsan_suppressions>
  LABELS tsan
  TIMEOUT 120)
target_compile_definitions(quentad_prog_sim_test PRIVATE OFDPA_RPCD_BINARY="$<TARGET_FILE:ofdpa-rpcd>")
add_dependencies(quentad_prog_sim_test ofdpa-rpcd)
