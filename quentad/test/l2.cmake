# Tests of the mirror's layer-2 modules: bridge, spanning tree, forwarding
# and multicast databases, VLANs and bonds. The host tests drive them with
# made-up kernel objects in namespaces of their own (the host kernel may lack
# VLAN filtering and bonds); the kernel tests need a kernel that has both and
# run in the test VM.
if(NOT TARGET quenta_netlink)
  return()
endif()

set(l2_dir ${CMAKE_CURRENT_SOURCE_DIR}/l2)
add_library(quenta_l2_testing STATIC ${l2_dir}/synthetic_links.cc)
target_include_directories(quenta_l2_testing PUBLIC ${l2_dir})
target_link_libraries(quenta_l2_testing PUBLIC quenta_mirror_testing)
target_compile_options(quenta_l2_testing PRIVATE ${VELT_WARNINGS})

foreach(test stp bridge fdb vlan bond)
  velt_add_gtest(l2_${test}_test
    SOURCES ${l2_dir}/${test}_test.cc
    LIBS quenta_l2_testing
    LABELS tsan
    TIMEOUT 120)
endforeach()
