// The gRPC, Abseil and Protocol Buffers libraries of the system are not
// built with ThreadSanitizer: their own synchronisation is invisible to it,
// and what it reports inside them is not about this code.
extern "C" const char *__tsan_default_suppressions() {
  return "called_from_lib:libgrpc.so\n"
         "called_from_lib:libgrpc++.so\n"
         "called_from_lib:libgpr.so\n"
         "called_from_lib:libabsl_synchronization.so\n"
         "called_from_lib:libabsl_graphcycles_internal.so\n"
         "race:absl::*\n"
         "race:grpc_core::*\n";
}
