# Statistics API: the schemas, and the server in-process and on its fixed port.

# The Python client and its stubs, generated from the same schemas.
set(stats_client_definitions
  STATS_CLIENT="${CMAKE_CURRENT_SOURCE_DIR}/stats_client.py"
  STATS_PYTHON_STUBS="${PROJECT_BINARY_DIR}/quentad/statistics/python")

velt_add_gtest(stats_schema_test
  SOURCES stats_schema_test.cpp
  LIBS quenta_statistics_proto)
target_compile_definitions(stats_schema_test PRIVATE ${stats_client_definitions}
  STATS_LAYOUT="${CMAKE_CURRENT_SOURCE_DIR}/stats_interfaces.layout")

# gRPC's libraries are not built for the thread sanitizer: the tests that go
# through gRPC run under the address sanitizer, and the service's own
# threading is checked by calling it directly.
velt_add_gtest(stats_server_test
  SOURCES stats_server_test.cpp
  LIBS quenta_statistics)
velt_add_gtest(stats_service_threads_test
  SOURCES stats_service_threads_test.cpp
  LIBS quenta_statistics
  LABELS tsan)
add_dependencies(stats_server_test quenta_statistics_python)
target_compile_definitions(stats_server_test PRIVATE ${stats_client_definitions}
  STATS_PROTOC="${OFDPA_PROTOC}"
  STATS_SCHEMA_ROOT="${PROJECT_SOURCE_DIR}/quentad")

# The server host on its fixed port, run as quentad runs it.
add_executable(stats_api_runner stats_api_runner.cc)
target_link_libraries(stats_api_runner PRIVATE quenta_statistics)
target_compile_options(stats_api_runner PRIVATE ${VELT_WARNINGS})
velt_add_gtest(stats_api_server_test
  SOURCES stats_api_server_test.cpp
  LIBS quenta_statistics_proto)
add_dependencies(stats_api_server_test stats_api_runner quenta_statistics_python)
target_compile_definitions(stats_api_server_test PRIVATE ${stats_client_definitions}
  STATS_API_RUNNER="$<TARGET_FILE:stats_api_runner>")

# End to end: quentad, run as a program, with a datapath.
if(TARGET quentad)
  velt_add_gtest(stats_quentad_test
    SOURCES stats_quentad_test.cpp
    LIBS quenta_statistics_proto velt_test_ovs ofdpa_sim_client
    TIMEOUT 180)
  add_dependencies(stats_quentad_test quentad ofdpa-rpcd quenta_statistics_python)
  target_compile_definitions(stats_quentad_test PRIVATE ${stats_client_definitions}
    QUENTAD_BINARY="$<TARGET_FILE:quentad>"
    OFDPA_RPCD_BINARY="$<TARGET_FILE:ofdpa-rpcd>")
endif()

# A statistics client made of raw HTTP/2 frames that misbehaves (the tests
# of hostile clients under testing/e2e and the benchmark under bench/stats).
add_library(quenta_stats_h2_peer STATIC ${CMAKE_CURRENT_LIST_DIR}/h2_peer.cc)
target_include_directories(quenta_stats_h2_peer PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_compile_options(quenta_stats_h2_peer PRIVATE ${VELT_WARNINGS})

# The bounds the connections of the statistics API are held to, with a real
# gRPC server behind them (address sanitizer only, like every gRPC test).
velt_add_gtest(stats_connections_test
  SOURCES stats_connections_test.cpp
  LIBS quenta_statistics quenta_stats_h2_peer)
target_compile_definitions(stats_connections_test PRIVATE ${stats_client_definitions})
