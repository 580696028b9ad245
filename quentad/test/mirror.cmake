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

foreach(test libnl37 cnetlink netlink_utils nbi_impl tap knet)
  velt_add_gtest(mirror_${test}_test
    SOURCES ${mirror_dir}/${test}_test.cc
    LIBS quenta_mirror_testing
    LABELS tsan
    TIMEOUT 240)
endforeach()
