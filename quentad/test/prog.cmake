# Switch programming of the controller: bookkeeping, and the operations
# against the simulated OF-DPA switch and Open vSwitch.
velt_add_gtest(quentad_prog_bookkeeping_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/controller_bookkeeping_test.cc
  LIBS quenta_controller)
