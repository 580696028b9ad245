# Code generation for the gRPC schemas (the OF-DPA RPC schema, which quentad
# and ofdpa-rpcd each compile their own copy of, and the statistics schemas),
# so this file only defines functions.
include_guard(GLOBAL)

find_package(PkgConfig REQUIRED)
pkg_check_modules(OFDPA_GRPCXX REQUIRED IMPORTED_TARGET GLOBAL grpc++ protobuf)
find_program(OFDPA_PROTOC protoc REQUIRED)
find_program(OFDPA_GRPC_CPP_PLUGIN grpc_cpp_plugin REQUIRED)
find_program(OFDPA_GRPC_PYTHON_PLUGIN grpc_python_plugin REQUIRED)

# ofdpa_proto_library(<target> IMPORT_ROOT <dir> PROTO <path below IMPORT_ROOT>...)
# A static library of the generated messages and services of the schemas
# (imports among them resolved below IMPORT_ROOT); the generated headers are
# found as <PROTO path with .pb.h / .grpc.pb.h>.
function(ofdpa_proto_library target)
  cmake_parse_arguments(A "" "IMPORT_ROOT" "PROTO" ${ARGN})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}.gen)
  set(generated "")
  set(sources "")
  foreach(proto ${A_PROTO})
    string(REGEX REPLACE "\\.proto$" "" stem "${proto}")
    list(APPEND generated ${out}/${stem}.pb.cc ${out}/${stem}.pb.h
                          ${out}/${stem}.grpc.pb.cc ${out}/${stem}.grpc.pb.h)
    list(APPEND sources ${A_IMPORT_ROOT}/${proto})
  endforeach()
  add_custom_command(
    OUTPUT ${generated}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${out}
    COMMAND ${OFDPA_PROTOC} -I ${A_IMPORT_ROOT}
            --cpp_out=${out} --grpc_out=${out}
            --plugin=protoc-gen-grpc=${OFDPA_GRPC_CPP_PLUGIN}
            ${sources}
    DEPENDS ${sources}
    COMMENT "Generating C++ code of ${A_PROTO} for ${target}"
    VERBATIM)
  add_library(${target} STATIC ${generated})
  # Generated code is the compiler's; our warning set is not applied to it.
  target_include_directories(${target} SYSTEM PUBLIC ${out})
  target_link_libraries(${target} PUBLIC PkgConfig::OFDPA_GRPCXX)
endfunction()

# ofdpa_proto_python(<target> IMPORT_ROOT <dir> PROTO <file>... OUT_DIR <dir>)
# Python messages and gRPC stubs for tests, written into OUT_DIR below the
# same paths as the schemas below IMPORT_ROOT.
function(ofdpa_proto_python target)
  cmake_parse_arguments(A "" "IMPORT_ROOT;OUT_DIR" "PROTO" ${ARGN})
  set(generated "")
  set(sources "")
  foreach(proto ${A_PROTO})
    string(REGEX REPLACE "\\.proto$" "" stem "${proto}")
    list(APPEND generated ${A_OUT_DIR}/${stem}_pb2.py ${A_OUT_DIR}/${stem}_pb2_grpc.py)
    list(APPEND sources ${A_IMPORT_ROOT}/${proto})
  endforeach()
  add_custom_command(
    OUTPUT ${generated}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${A_OUT_DIR}
    COMMAND ${OFDPA_PROTOC} -I ${A_IMPORT_ROOT}
            --python_out=${A_OUT_DIR} --grpc_python_out=${A_OUT_DIR}
            --plugin=protoc-gen-grpc_python=${OFDPA_GRPC_PYTHON_PLUGIN}
            ${sources}
    DEPENDS ${sources}
    COMMENT "Generating Python stubs of ${A_PROTO}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${generated})
endfunction()
