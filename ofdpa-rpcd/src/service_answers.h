#pragma once

// The answers every handler ends with.
#include <string>

#include <grpcpp/grpcpp.h>

#include "ofdpa.pb.h"
#include "ofdpa_convert.h"

namespace ofdpa_rpcd {

// The library call completed: its result travels in the reply.
inline grpc::Status status_answer(ofdpa::OfdpaStatus* reply, int rv) {
  reply->set_status(s2s(rv));
  return grpc::Status::OK;
}

// Refused before any library call.
inline grpc::Status refuse(const std::string& text) {
  return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, text);
}

// Refused with OFDPA_E_PARAM noted in the reply (which a failed call does not
// deliver; kept for callers in the same process).
inline grpc::Status refuse_param(ofdpa::OfdpaStatus* reply, int rv, const std::string& text) {
  reply->set_status(s2s(rv));
  return refuse(text);
}

// Learning calls report failure only through the call status.
inline grpc::Status learning_answer(int rv) {
  if (rv == 0)
    return grpc::Status::OK;
  if (rv == OFDPA_E_PARAM)
    return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "");
  return grpc::Status(grpc::StatusCode::INTERNAL, "");
}

} // namespace ofdpa_rpcd
