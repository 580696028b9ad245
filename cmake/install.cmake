# What `cmake --install` puts on a switch: the daemons, the OpenFlow and
# OF-DPA libraries with their headers, the RPC and statistics schemas, the
# board libraries, the systemd units, the sysctl drop-in with quentad's
# socket buffer limits and (when built) the board kernel modules. Nothing
# under testing/ is installed.
#
#   cmake --install build/default --prefix /usr             # on the switch
#   DESTDIR=/tmp/stage cmake --install build/default --prefix /usr
#
# Components: quenta (everything but the kernel modules) and kernel-modules
# (built once more, without the VM rig's fixtures, when installed).
#
# Included last by the top-level CMakeLists.txt, so that every target exists.

include(GNUInstallDirs)

install(TARGETS quentad ofdpa-rpcd vornpd RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR} COMPONENT quenta)
install(TARGETS velt_common velt_ofdpa LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT quenta)

# Public headers, included as <velt/common/...> and <velt/ofdpa/...>.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/openflow/src/velt/
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/velt
        COMPONENT quenta FILES_MATCHING PATTERN "*.h")
install(DIRECTORY ${PROJECT_SOURCE_DIR}/ofdpa-flows/lib/
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/velt/ofdpa
        COMPONENT quenta FILES_MATCHING PATTERN "*.h")

# The schemas, below the paths they import each other by.
foreach(proto api/ofdpa.proto common/empty.proto common/openconfig-interfaces.proto
              statistics/statistics-service.proto)
  get_filename_component(dir ${proto} DIRECTORY)
  install(FILES ${PROJECT_SOURCE_DIR}/quentad/${proto}
          DESTINATION ${CMAKE_INSTALL_DATADIR}/quenta/proto/${dir} COMPONENT quenta)
endforeach()

# Board libraries: every libvornp-x86-64-<board> made in platform/x86-64-*/,
# where the platform core library loads them from.
file(GLOB board_dirs LIST_DIRECTORIES true ${PROJECT_SOURCE_DIR}/platform/x86-64-*)
foreach(dir ${board_dirs})
  if(NOT EXISTS ${dir}/CMakeLists.txt)
    continue()
  endif()
  get_property(board_targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t ${board_targets})
    get_target_property(type ${t} TYPE)
    get_target_property(name ${t} OUTPUT_NAME)
    if(type STREQUAL "SHARED_LIBRARY" AND name MATCHES "^libvornp-x86-64-")
      install(TARGETS ${t} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT quenta)
    endif()
  endforeach()
endforeach()

# systemd units, with the paths of this installation (the prefix is known
# only when installing: `cmake --install --prefix` may change it).
foreach(unit ofdpa-rpcd.service quentad.service vornpd.service)
  install(CODE "
    set(CMAKE_INSTALL_FULL_SBINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_SBINDIR}\")
    configure_file(${PROJECT_SOURCE_DIR}/cmake/systemd/${unit}.in
                   ${PROJECT_BINARY_DIR}/systemd/${unit} @ONLY)
    file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/lib/systemd/system\" TYPE FILE
         FILES ${PROJECT_BINARY_DIR}/systemd/${unit})"
    COMPONENT quenta)
endforeach()

# The socket buffer limits quentad's netlink sockets are sized from, raised
# at boot by systemd-sysctl (or at once by `sysctl --system`).
install(FILES ${PROJECT_SOURCE_DIR}/cmake/sysctl.d/60-quentad.conf
        DESTINATION lib/sysctl.d COMPONENT quenta)

# Kernel modules through Kbuild's modules_install, under
# <DESTDIR>/lib/modules/<target kernel>/updates/ (component
# kernel-modules), for the kernel set-up unpacked or for the one in the
# environment's KVER (with its headers in KDIR, when set-up did not unpack
# them). They are built once more for this, in a directory of their own:
# the build's set holds the VM rig's test fixtures, which never ship.
if(TARGET kernel-modules)
  get_directory_property(kver DIRECTORY ${PROJECT_SOURCE_DIR}/kernel DEFINITION kver)
  get_directory_property(vm_cache DIRECTORY ${PROJECT_SOURCE_DIR}/kernel DEFINITION vm_cache)
  find_program(MAKE_PROGRAM NAMES make gmake REQUIRED)
  install(CODE "
    set(mod_path \"\$ENV{DESTDIR}\")
    if(mod_path STREQUAL \"\")
      set(mod_path /)
    endif()
    if(DEFINED ENV{KVER} AND NOT \"\$ENV{KVER}\" STREQUAL \"\")
      set(kver_args \"KVER=\$ENV{KVER}\")
    else()
      set(kver_args KVER=${kver} \"KVER_FROM=the kernel scripts/setup unpacked\")
    endif()
    execute_process(
      COMMAND ${MAKE_PROGRAM} --no-print-directory -C ${PROJECT_SOURCE_DIR}/kernel modules_install
              OUT=${PROJECT_BINARY_DIR}/kernel/shipped-modules \${kver_args} VM_CACHE=${vm_cache}
              INSTALL_MOD_PATH=\${mod_path}
      RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR \"installing the kernel modules failed\")
    endif()"
    COMPONENT kernel-modules)
endif()
