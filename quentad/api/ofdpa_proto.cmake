# Code generation for the OF-DPA RPC schema. Both quentad and ofdpa-rpcd
# compile their own copy of the schema, so this file only defines functions.
include_guard(GLOBAL)

find_package(PkgConfig REQUIRED)
pkg_check_modules(OFDPA_GRPCXX REQUIRED IMPORTED_TARGET GLOBAL grpc++ protobuf)
find_program(OFDPA_PROTOC protoc REQUIRED)
find_program(OFDPA_GRPC_CPP_PLUGIN grpc_cpp_plugin REQUIRED)
find_program(OFDPA_GRPC_PYTHON_PLUGIN grpc_python_plugin REQUIRED)

# ofdpa_proto_library(<target> IMPORT_ROOT <dir> PROTO <path below IMPORT_ROOT>)
# A static library of the generated messages and service; the generated
# headers are found as <PROTO path with .pb.h / .grpc.pb.h>.
function(ofdpa_proto_library target)
  cmake_parse_arguments(A "" "IMPORT_ROOT;PROTO" "" ${ARGN})
  string(REGEX REPLACE "\\.proto$" "" stem "${A_PROTO}")
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}.gen)
  set(generated ${out}/${stem}.pb.cc ${out}/${stem}.pb.h
                ${out}/${stem}.grpc.pb.cc ${out}/${stem}.grpc.pb.h)
  add_custom_command(
    OUTPUT ${generated}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${out}
    COMMAND ${OFDPA_PROTOC} -I ${A_IMPORT_ROOT}
            --cpp_out=${out} --grpc_out=${out}
            --plugin=protoc-gen-grpc=${OFDPA_GRPC_CPP_PLUGIN}
            ${A_IMPORT_ROOT}/${A_PROTO}
    DEPENDS ${A_IMPORT_ROOT}/${A_PROTO}
    COMMENT "Generating C++ code of ${A_PROTO} for ${target}"
    VERBATIM)
  add_library(${target} STATIC ${generated})
  # Generated code is the compiler's; our warning set is not applied to it.
  target_include_directories(${target} SYSTEM PUBLIC ${out})
  target_link_libraries(${target} PUBLIC PkgConfig::OFDPA_GRPCXX)
endfunction()

# ofdpa_proto_python(<target> IMPORT_ROOT <dir> PROTO <file> OUT_DIR <dir>)
# Python messages and gRPC stubs for tests, written into OUT_DIR.
function(ofdpa_proto_python target)
  cmake_parse_arguments(A "" "IMPORT_ROOT;PROTO;OUT_DIR" "" ${ARGN})
  string(REGEX REPLACE "\\.proto$" "" stem "${A_PROTO}")
  set(generated ${A_OUT_DIR}/${stem}_pb2.py ${A_OUT_DIR}/${stem}_pb2_grpc.py)
  add_custom_command(
    OUTPUT ${generated}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${A_OUT_DIR}
    COMMAND ${OFDPA_PROTOC} -I ${A_IMPORT_ROOT}
            --python_out=${A_OUT_DIR} --grpc_python_out=${A_OUT_DIR}
            --plugin=protoc-gen-grpc_python=${OFDPA_GRPC_PYTHON_PLUGIN}
            ${A_IMPORT_ROOT}/${A_PROTO}
    DEPENDS ${A_IMPORT_ROOT}/${A_PROTO}
    COMMENT "Generating Python stubs of ${A_PROTO}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${generated})
endfunction()
