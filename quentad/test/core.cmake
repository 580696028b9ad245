# Tests of quentad's core: the OF-DPA RPC client, the controller's datapath
# connection, ports, statistics and packets, and the program itself.

# What the tests share: a recording OF-DPA RPC server and a switch made of
# the OpenFlow library's datapath side.
add_library(quenta_core_test_support STATIC
  ${CMAKE_CURRENT_LIST_DIR}/rpc_recorder.cc)
target_include_directories(quenta_core_test_support PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_compile_options(quenta_core_test_support PRIVATE ${VELT_WARNINGS})
target_link_libraries(quenta_core_test_support PUBLIC quenta_controller quenta_recording_nbi)

velt_add_gtest(quenta_ofdpa_client_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ofdpa_client_test.cc
  LIBS quenta_core_test_support
  LABELS tsan)

target_sources(quenta_core_test_support PRIVATE ${CMAKE_CURRENT_LIST_DIR}/fake_switch.cc)

velt_add_gtest(quenta_controller_connection_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/controller_connection_test.cc
  LIBS quenta_core_test_support
  LABELS tsan)

velt_add_gtest(quenta_controller_ports_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/controller_ports_test.cc
  LIBS quenta_core_test_support
  LABELS tsan)

velt_add_gtest(quenta_controller_packets_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/controller_packets_test.cc
  LIBS quenta_core_test_support
  LABELS tsan)

# The program itself, run in namespaces of its own.
target_sources(quenta_core_test_support PRIVATE ${CMAKE_CURRENT_LIST_DIR}/quentad_process.cc)
target_compile_definitions(quenta_core_test_support PRIVATE QUENTAD_BINARY="$<TARGET_FILE:quentad>")
velt_add_gtest(quenta_binary_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/quentad_binary_test.cc
  LIBS quenta_core_test_support
  TIMEOUT 300)
add_dependencies(quenta_binary_test quentad)
