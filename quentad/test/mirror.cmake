# Tests of the kernel state mirror (quentad/src/netlink): the libnl
# compatibility unit, the mirror's core, the port devices and the northbound
# interface. Tests that need the kernel run in network namespaces of their
# own; everything threaded runs under ThreadSanitizer too.
if(NOT TARGET quenta_netlink)
  return()
endif()

set(mirror_dir ${CMAKE_CURRENT_SOURCE_DIR}/mirror)
find_package(PkgConfig REQUIRED)
pkg_check_modules(MIRROR_TEST_CJSON REQUIRED IMPORTED_TARGET libcjson)
add_library(quenta_mirror_testing STATIC
  ${mirror_dir}/kernel_state.cc
  ${mirror_dir}/mirror_state.cc
  ${mirror_dir}/netns.cc)
target_include_directories(quenta_mirror_testing PUBLIC ${mirror_dir}
  ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(quenta_mirror_testing PUBLIC quenta_netlink GTest::gtest
  quenta_knet_standin PRIVATE PkgConfig::MIRROR_TEST_CJSON)
target_compile_options(quenta_mirror_testing PRIVATE ${VELT_WARNINGS})

foreach(test libnl37 cnetlink netlink_utils nbi_impl tap knet target_kernel nl_recv_buffer
             heap_trimmer)
  velt_add_gtest(mirror_${test}_test
    SOURCES ${mirror_dir}/${test}_test.cc
    LIBS quenta_mirror_testing
    LABELS tsan
    TIMEOUT 240)
endforeach()

# quentad's port devices end to end: the program with the simulated OF-DPA
# switch and ofdpa-rpcd, in a namespace of the test's own. The threads are
# the programs', whose own tests run them under ThreadSanitizer; three of
# them under it at once on a loaded machine miss the switch's liveness
# checks.
if(TARGET ofdpa_sim_client)
  velt_add_gtest(mirror_sim_ports_test
    SOURCES ${mirror_dir}/sim_ports_test.cc
    LIBS quenta_mirror_testing quentad_prog_harness ofdpa_sim_client
         $<TARGET_OBJECTS:quenta_tsan_suppressions>
    TIMEOUT 300)
  target_compile_definitions(mirror_sim_ports_test PRIVATE
    QUENTAD_BINARY="$<TARGET_FILE:quentad>"
    OFDPA_RPCD_BINARY="$<TARGET_FILE:ofdpa-rpcd>")
  add_dependencies(mirror_sim_ports_test quentad ofdpa-rpcd)

  # The mirror, its port devices and the controller in the test's process,
  # against the simulated switch and ofdpa-rpcd: a switch restart whose
  # open is held while the mirror replays its state.
  velt_add_gtest(mirror_sim_restart_test
    SOURCES ${mirror_dir}/sim_restart_test.cc
    LIBS quenta_mirror_testing quentad_prog_harness ofdpa_sim_client
         $<TARGET_OBJECTS:quenta_tsan_suppressions>
    LABELS tsan
    TIMEOUT 300)
  target_compile_definitions(mirror_sim_restart_test PRIVATE
    OFDPA_RPCD_BINARY="$<TARGET_FILE:ofdpa-rpcd>")
  add_dependencies(mirror_sim_restart_test ofdpa-rpcd)
endif()
