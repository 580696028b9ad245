# Tests of quentad's core: the OF-DPA RPC client, the controller's datapath
# connection, ports, statistics and packets, and the program itself.

# What the tests share: a recording OF-DPA RPC server and a switch made of
# the OpenFlow library's datapath side.
add_library(quenta_core_test_support STATIC
  ${CMAKE_CURRENT_LIST_DIR}/rpc_recorder.cc)
target_include_directories(quenta_core_test_support PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_compile_options(quenta_core_test_support PRIVATE ${VELT_WARNINGS})
target_link_libraries(quenta_core_test_support PUBLIC quenta_controller quenta_recording_nbi)
# Named on every test's link line: nothing refers to it, so from an archive
# it would never be linked.
add_library(quenta_tsan_suppressions OBJECT ${CMAKE_CURRENT_LIST_DIR}/tsan_suppressions.cc)
target_compile_options(quenta_tsan_suppressions PRIVATE ${VELT_WARNINGS})
target_link_libraries(quenta_core_test_support INTERFACE $<TARGET_OBJECTS:quenta_tsan_suppressions>)

velt_add_gtest(quenta_ofdpa_client_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ofdpa_client_test.cc
  LIBS quenta_core_test_support
  LABELS tsan)

target_sources(quenta_core_test_support PRIVATE ${CMAKE_CURRENT_LIST_DIR}/fake_switch.cc)

velt_add_gtest(quenta_controller_connection_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/controller_connection_test.cc
  LIBS quenta_core_test_support
  LABELS tsan)

velt_add_gtest(quenta_controller_open_gate_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/controller_open_gate_test.cc
  LIBS quenta_controller
  LABELS tsan)

velt_add_gtest(quenta_controller_ports_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/controller_ports_test.cc
  LIBS quenta_core_test_support
  LABELS tsan)

velt_add_gtest(quenta_controller_packets_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/controller_packets_test.cc
  LIBS quenta_core_test_support
  LABELS tsan)

velt_add_gtest(quenta_controller_vlan_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/controller_vlan_test.cc
  LIBS quenta_core_test_support
  LABELS tsan)

# The program itself, run in namespaces of its own.
target_sources(quenta_core_test_support PRIVATE ${CMAKE_CURRENT_LIST_DIR}/test_process.cc)
target_compile_definitions(quenta_core_test_support PUBLIC QUENTAD_BINARY="$<TARGET_FILE:quentad>")
velt_add_gtest(quenta_binary_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/quentad_binary_test.cc
  LIBS quenta_core_test_support
  LABELS tsan
  TIMEOUT 300)
add_dependencies(quenta_binary_test quentad)

velt_add_gtest(quenta_controller_ovs_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/controller_ovs_test.cc
  LIBS quenta_core_test_support velt_test_ovs
  TIMEOUT 300)

# With the simulated OF-DPA switch and the real ofdpa-rpcd in the path.
if(TARGET ofdpa_sim_client)
  velt_add_gtest(quenta_controller_sim_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/controller_sim_test.cc
    LIBS quenta_core_test_support ofdpa_sim_client
    LABELS tsan
    TIMEOUT 300)
  target_compile_definitions(quenta_controller_sim_test PRIVATE OFDPA_RPCD_BINARY="$<TARGET_FILE:ofdpa-rpcd>")
  add_dependencies(quenta_controller_sim_test ofdpa-rpcd)
endif()

# The log's time stamps with the time zone pinned at start-up.
velt_add_gtest(quenta_log_time_zone_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/log_time_zone_test.cc ${PROJECT_SOURCE_DIR}/quentad/src/log_time_zone.cc
  LIBS quenta_flags)
