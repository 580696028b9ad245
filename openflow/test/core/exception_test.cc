/*
 * Checks the text, keys, copies and class hierarchy of the exception types. An exception holds a
 * message plus sorted key and value pairs, and what() joins the two, so most tests set keys and
 * compare the whole string. The system call variant also captures errno when constructed, which is
 * why those tests assign errno first. Later tests throw objects through setter chains, check which
 * handlers catch them, and compare the recorded class names and OpenFlow type and code constants.
 */
#include <velt/common/exception.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <type_traits>

#include <gtest/gtest.h>

namespace velt {
namespace {

TEST(Exception, MessageAloneHasNoKeys) {
  exception e("just a message");
  EXPECT_STREQ("just a message", e.what());
  EXPECT_TRUE(e.get_keys().empty());
}

// There is no separator between the message and the first key, and each pair ends in a comma and a
// space, the last one included.
TEST(Exception, LocationKeysFollowMessageInKeyOrder) {
  exception e("M", "src/unit", "f", 7);
  EXPECT_STREQ("Mfile:src/unit, func:f, line:7, ", e.what());
}

// Upper case sorts before lower case, and "line" before "linex" because a prefix comes first.
// Setting "a" again swaps its value without adding a second pair.
TEST(Exception, KeysSortBytewiseAndReplaceInPlace) {
  exception e("m");
  e.set_key("a", std::string("1")).set_key("Z", std::string("2"));
  e.set_key("linex", 1).set_key("line", 2);
  EXPECT_STREQ("mZ:2, a:1, line:2, linex:1, ", e.what());
  e.set_key("a", std::string("new"));
  EXPECT_STREQ("mZ:2, a:new, line:2, linex:1, ", e.what());
}

// The values sit at the limits of their types, where a wrong conversion shows: 4294967295u
// squeezed into a signed 32-bit integer would print as -1. set_line() stores its number under the
// ordinary key "line".
TEST(Exception, NumbersAsPlainDecimal) {
  exception e("");
  e.set_line(-1);
  e.set_key("u", 4294967295u);
  EXPECT_EQ("-1", e.get_key("line"));
  EXPECT_EQ("4294967295", e.get_key("u"));
  e.set_key("dpid", static_cast<uint64_t>(UINT64_MAX))
      .set_key("s", static_cast<int64_t>(INT64_MIN))
      .set_key("c", "text")
      .set_key("h", static_cast<uint16_t>(65535));
  EXPECT_EQ("18446744073709551615", e.get_key("dpid"));
  EXPECT_EQ("-9223372036854775808", e.get_key("s"));
  EXPECT_EQ("text", e.get_key("c"));
  EXPECT_EQ("65535", e.get_key("h"));
}

TEST(Exception, WhatIsRebuiltAfterKeyChange) {
  exception e("m");
  // Copied into a string, so that texts are compared and not the pointers returned by what().
  std::string first = e.what();
  EXPECT_EQ(first, std::string(e.what()));
  e.set_key("k", std::string("v"));
  EXPECT_EQ("mk:v, ", std::string(e.what()));
}

TEST(Exception, CopyKeepsTextAndErrno) {
  exception e("M", "f", "g", 1);
  exception c(e);
  EXPECT_STREQ(e.what(), c.what());

  // Must come right before the constructor, which records the current errno; a library call in
  // between could change it.
  errno = EACCES;
  eSysCall s("eSysCall", "socket", "src/unit", "listen", 42);
  eSysCall sc(s);
  EXPECT_EQ(EACCES, sc.get_errnum());
  EXPECT_STREQ(s.what(), sc.what());
}

TEST(Exception, SysCallRecordsErrnoAndAppendsIt) {
  errno = 13;
  eSysCall e("eSysCall", "socket", "src/unit", "listen", 42);
  // strerror() supplies the expected wording because it differs between platforms. The two spaces
  // before the final errno are intended: one ends the last key pair, the other begins the suffix.
  std::string expected = std::string("socketerrno:13, errstr:") + strerror(13) +
                         ", exception:eSysCall, file:src/unit, func:listen, "
                         "line:42,  errno: 13 (" +
                         strerror(13) + ")";
  EXPECT_EQ(expected, e.what());
}

TEST(Exception, SysCallFromOneTextIsItsName) {
  errno = 0;
  eSysCall e("crandom::crandom() open() for /dev/urandom failed");
  EXPECT_EQ("crandom::crandom() open() for /dev/urandom failed",
            e.get_key("exception"));
  // The qualified call skips the override of what() and reads the stored message without any keys.
  EXPECT_EQ("", std::string(e.std::runtime_error::what()));
  EXPECT_EQ("", e.get_key("file"));
  EXPECT_EQ("", e.get_key("func"));
  EXPECT_EQ("0", e.get_key("line"));
}

// The first argument becomes the "exception" key and the second the message. Unlike eSysCall,
// neither an errno key nor an errno suffix appears, and "certfile" sorts ahead of the keys set by
// the constructor.
TEST(Exception, LibCallRecordsNameWithoutErrno) {
  eLibCall e("eLibCall", "SSL_CTX_use_certificate_file");
  e.set_key("certfile", std::string("crt.pem"));
  EXPECT_STREQ("SSL_CTX_use_certificate_filecertfile:crt.pem, "
               "exception:eLibCall, file:, func:, line:0, ",
               e.what());
}

// A setter chain keeps the class of the object it started on.
static_assert(std::is_same<decltype(std::declval<eVelConnNotConnected &>()
                                        .set_func("f")
                                        .set_line(1)),
                           eVelConnNotConnected &>::value,
              "setters keep the class");

// A throw expression copies the object by its static type. If a setter returned a reference to a
// base class, the thrown copy would be cut down to that base and the handler for
// eVelConnNotConnected would no longer match.
template <typename Caught> bool caught_as() {
  try {
    throw eVelConnNotConnected("not connected").set_func("send").set_line(3);
  } catch (const Caught &) {
    return true;
  } catch (...) {
    return false;
  }
}

TEST(Exception, ThrownChainIsCaughtByEveryBase) {
  EXPECT_TRUE(caught_as<eVelConnNotConnected>());
  EXPECT_TRUE(caught_as<eVelConnBase>());
  EXPECT_TRUE(caught_as<exception>());
  EXPECT_TRUE(caught_as<std::runtime_error>());
  // A sibling family must not match; this also shows that caught_as() can return false.
  EXPECT_FALSE(caught_as<eVelChanBase>());
  try {
    throw eVelConnNotConnected("nc").set_func("send").set_line(3);
  } catch (const exception &e) {
    EXPECT_STREQ("ncfunc:send, line:3, ", e.what());
  }
}

TEST(Exception, BadVersionIsNotAnOpenFlowError) {
  bool caught_by_openflow = false;
  try {
    // The OpenFlow handler comes first, so it would win if the class belonged to that family. The
    // second handler absorbs the exception, leaving the flag to decide the result.
    throw eBadVersion("eBadVersion");
  } catch (const eOpenFlowBase &) {
    caught_by_openflow = true;
  } catch (const exception &) {
  }
  EXPECT_FALSE(caught_by_openflow);
}

// One row of the table below. make returns a plain exception by value, which lets classes without
// a common constructor signature share one table.
struct recorded_case {
  const char *name;
  std::function<exception()> make;
  const char *recorded; // nullptr: no key
  const char *message;
};

// The recorded name is not always the class name: eTablesBase records "eOFTablesBase", and several
// classes record none. Code that reads the "exception" key must allow for both.
TEST(Exception, RecordedClassNames) {
  const recorded_case cases[] = {
      {"eOutOfRange", [] { return eOutOfRange("x"); }, "eOutOfRange", "x"},
      {"eVelSockBase", [] { return eVelSockBase("x"); }, "eVelSockBase", "x"},
      {"eVelSockError", [] { return eVelSockError("x"); }, "eVelSockError",
       "x"},
      {"eVelSockNotFound", [] { return eVelSockNotFound("x", "f", "g", 1); },
       "eVelSockNotFound", "x"},
      {"ePortsNotFound", [] { return openflow::ePortsNotFound(); },
       "ePortsNotFound", ""},
      {"eQueueStatsNotFound", [] { return openflow::eQueueStatsNotFound(); },
       "eQueueStatsNotFound", ""},
      {"eTablesBase", [] { return openflow::eTablesBase(); }, "eOFTablesBase",
       ""},
      {"eTablesNotFound", [] { return openflow::eTablesNotFound("x"); },
       "eOFTablesNotFound", "x"},
      {"eInstructionsBadLen", [] { return openflow::eInstructionsBadLen(); },
       "eInstructionsBadLen", ""},
      {"eActionNotFound", [] { return openflow::eActionNotFound(); }, nullptr,
       "eActionBase"},
      {"ePortDescPropNotFound",
       [] { return openflow::ePortDescPropNotFound("x"); }, nullptr, "x"},
      {"eOxmInval", [] { return openflow::eOxmInval("x"); }, nullptr, "x"},
      {"eBadRequestIsSlave", [] { return eBadRequestIsSlave("x"); }, nullptr,
       "x"},
      {"eVelConnNotFound", [] { return eVelConnNotFound("x"); }, nullptr, "x"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // The derived part is sliced off here, but the keys and the message belong to the base and
    // survive.
    exception e = c.make();
    if (c.recorded)
      EXPECT_EQ(c.recorded, e.get_key("exception"));
    else
      EXPECT_FALSE(e.has_key("exception"));
    EXPECT_EQ(c.message, std::string(e.std::runtime_error::what()));
  }
  // Called on the unsliced object: with no keys set, what() is the message alone.
  EXPECT_STREQ("eActionBase", openflow::eActionNotFound().what());
}

// Each OpenFlow error class carries its type through its family base and its
// own code; a handler for the family catches it.
TEST(Exception, OpenFlowErrorTypesAndCodes) {
  EXPECT_EQ(0, eHelloIncompatible::ofp_type);
  EXPECT_EQ(0, eHelloIncompatible::ofp_code);
  EXPECT_EQ(1, eBadRequestBadLen::ofp_type);
  EXPECT_EQ(6, eBadRequestBadLen::ofp_code);
  EXPECT_EQ(10, eBadRequestIsSlave::ofp_code);
  EXPECT_EQ(13, eBadRequestMultipartBufferOverflow::ofp_code);
  EXPECT_EQ(15, eBadActionBadSetArgument::ofp_code);
  EXPECT_EQ(9, eBadMatchBadPrereq::ofp_code);
  EXPECT_EQ(14, eGroupModEperm::ofp_code);
  EXPECT_EQ(10, eSwitchConfigBadFlags::ofp_type);
  EXPECT_EQ(12, eMeterModBadBand::ofp_type);
  EXPECT_EQ(8, eMeterModBadBand::ofp_code);
  EXPECT_EQ(13, eTableFeaturesReqBadType::ofp_type);
  EXPECT_EQ(2, eTableFeaturesReqBadType::ofp_code);
  EXPECT_EQ(3, eTableFeaturesReqBadLen::ofp_code);
  // Checked at compile time, so a changed hierarchy stops the build before any test runs.
  static_assert(std::is_base_of<eBadMatchBase, eBadMatchBadPrereq>::value, "");
  static_assert(std::is_base_of<eOpenFlowBase, eBadMatchBase>::value, "");
  static_assert(std::is_base_of<eMemBase, eMemNotFound>::value, "");
  static_assert(std::is_base_of<ePacketBase, ePacketInval>::value, "");
  static_assert(std::is_base_of<eAddress, eAddressInval>::value, "");
  static_assert(std::is_base_of<exception, eOutOfRange>::value, "");
  static_assert(!std::is_base_of<eOpenFlowBase, eBadVersion>::value, "");
}

} // namespace
} // namespace velt
