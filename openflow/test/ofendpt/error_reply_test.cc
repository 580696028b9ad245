// Failures raised while a controller's request is handled become the
// OpenFlow error message of their class, with the request's xid and at most
// 64 bytes of it; what has no error message of its own gets no reply.
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <velt/common/cvelctl_error_reply.h>
#include <velt/common/exception.h>
#include <velt/common/openflow/messages/cofmsg_barrier.h>
#include <velt/common/openflow/messages/cofmsg_error.h>

namespace {

using namespace velt;

// Checks how an exception becomes an OpenFlow error message. request_of builds a request with a
// fixed xid and a counting body; a test then hands an exception, the request and the protocol
// version to make_error_reply. The caller owns the result, which is null when the exception has no
// message of its own. Type and code depend on the exception's class and the version, and a class
// that the version cannot express makes the call throw.
std::unique_ptr<openflow::cofmsg> request_of(uint8_t version, size_t total_len) {
  // total_len counts the 8-byte header and must be at least 8, or the unsigned subtraction wraps.
  // A length of 200 gives body bytes 1 to 192, all different, so data cut from the wrong place
  // shows.
  std::vector<uint8_t> body(total_len - 8);
  for (size_t i = 0; i < body.size(); ++i)
    body[i] = static_cast<uint8_t>(i + 1);
  return std::make_unique<openflow::cofmsg_barrier_request>(version, 0x1234abcd, body.data(), body.size());
}

struct reply_case {
  std::string name;
  std::function<void()> raise;
  uint8_t version;
  bool replied;
  uint16_t type, code;
};

template <class exc>
std::function<void()> raise() {
  return [] { throw exc(); };
}

TEST(ErrorReply, TypeAndCodeByClassAndVersion) {
  // The same class maps differently by version: a full table is type 5, code 1 in OpenFlow 1.3 but
  // type 3, code 0 in 1.0. Where replied is false, type and code are not looked at.
  const std::vector<reply_case> cases = {
      {"slave refused", raise<eBadRequestIsSlave>(), 4, true, 1, 10},
      {"bad version of the library", raise<eBadVersion>(), 4, true, 1, 0},
      {"bad version on 1.0", raise<eBadVersion>(), 1, true, 1, 0},
      {"table full 1.3", raise<eFlowModTableFull>(), 4, true, 5, 1},
      {"table full 1.0", raise<eFlowModTableFull>(), 1, true, 3, 0},
      {"overlap 1.0", raise<eFlowModOverlap>(), 1, true, 3, 1},
      {"bad command 1.0", raise<eFlowModBadCommand>(), 1, true, 3, 4},
      {"group exists", raise<eGroupModExists>(), 4, true, 6, 0},
      {"bad prerequisite", raise<eBadMatchBadPrereq>(), 4, true, 4, 9},
      {"stale role", raise<eRoleRequestStale>(), 4, true, 11, 0},
      {"bad role", raise<eRoleRequestBadRole>(), 3, true, 11, 2},
      {"meter exists", raise<eMeterModMeterExists>(), 4, true, 12, 1},
      {"switch config eperm", raise<eSwitchConfigEPerm>(), 4, true, 10, 2},
      {"flow-mod family base", raise<eFlowModBase>(), 4, false, 0, 0},
      {"hello incompatible", raise<eHelloIncompatible>(), 4, false, 0, 0},
      {"owner gone", raise<eVelCtlNotFound>(), 4, false, 0, 0},
      {"library exception", raise<eInvalid>(), 4, false, 0, 0},
      {"runtime error", [] { throw std::runtime_error("x"); }, 4, false, 0, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    auto req = request_of(c.version, 24);
    try {
      c.raise();
    } catch (const std::exception &e) {
      // e is a reference to the base class, which keeps the dynamic class that the mapping needs.
      std::unique_ptr<openflow::cofmsg_error> reply(make_error_reply(e, *req, c.version));
      ASSERT_EQ(reply != nullptr, c.replied);
      if (!reply)
        continue;
      EXPECT_EQ(reply->get_version(), c.version);
      EXPECT_EQ(reply->get_xid(), 0x1234abcdu);
      EXPECT_EQ(reply->get_err_type(), c.type);
      EXPECT_EQ(reply->get_err_code(), c.code);
    }
  }
}

TEST(ErrorReply, ClassMissingInTheVersionThrows) {
  auto req = request_of(1, 16);
  try {
    throw eFlowModUnknown();
  } catch (const std::exception &e) {
    // Built as OpenFlow 1.0 numbers it would collide; the caller sees why.
    EXPECT_ANY_THROW(delete make_error_reply(e, *req, 1));
  }
  try {
    throw eMeterModUnknown();
  } catch (const std::exception &e) {
    // Meters came with OpenFlow 1.3, wire version 4, so version 3 has no number for this failure.
    // The version passed differs from the request's own, which is 1.
    EXPECT_THROW(delete make_error_reply(e, *req, 3), eBadVersion);
  }
}

TEST(ErrorReply, DataIsTheRequestCutAt64Bytes) {
  for (size_t len : {size_t{40}, size_t{64}, size_t{65}, size_t{200}}) {
    SCOPED_TRACE(len);
    auto req = request_of(4, len);
    std::vector<uint8_t> packed(len);
    req->pack(packed.data(), packed.size());
    std::unique_ptr<openflow::cofmsg_error> reply(make_error_reply(eFlowModTableFull(), *req, 4));
    ASSERT_TRUE(reply);
    const size_t want = std::min<size_t>(len, 64);
    ASSERT_EQ(reply->get_body().length(), want);
    EXPECT_EQ(std::vector<uint8_t>(reply->get_body().somem(), reply->get_body().somem() + want),
              std::vector<uint8_t>(packed.begin(), packed.begin() + want));
    // The 12 bytes are the 8-byte header, type and code: a 40-byte request gives 52, a 200-byte
    // one 76.
    EXPECT_EQ(reply->length(), 12 + want);
  }
}

} // namespace
