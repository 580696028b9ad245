/*
 * Generates the error classes from tables: each row of an X-macro table becomes one class when the
 * table is expanded further down. Constructors run from the root to the most derived class, and
 * one with a recorded name overwrites the key "exception", so the most derived recorded name
 * remains. Keys from constructors and setters gather in one map until what() joins them to the
 * message. An OpenFlow code class inherits its type number from its family base: eBadActionBadLen
 * has ofp_code 1 and, through eBadActionBase, ofp_type 2. A row must follow the row of its base,
 * because a base class has to be complete.
 */
#pragma once

// The root of every error the library throws, and the error families built on
// it. A thrower records where a failure arose and any detail as text keys, so
// that one log line of a caught exception carries the whole context.

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>

namespace velt {

// The message lives in std::runtime_error and is fixed at construction, while the keys can still
// be added or replaced until the object is thrown, or in a handler that catches it by non-const
// reference. Deriving from std::runtime_error lets a plain catch of std::exception receive the
// whole family. The copy operations are declared by hand, so there is no implicit move: a throw of
// a named object copies the message and the map.
class exception : public std::runtime_error {
public:
  // Leaves the key map empty, so what() returns just the message until a setter or a derived
  // constructor adds something. It is explicit so that a string never turns into an exception
  // silently in a call.
  explicit exception(const std::string &msg = "");
  // Stores the three keys "file", "func" and "line" unconditionally. An empty file name still
  // creates its key, so has_key("file") is true with an empty value, and a line of 0 is stored as
  // "0". Later calls of set_file(), set_func() or set_line() replace these values.
  exception(const std::string &msg, const std::string &file,
            const std::string &func, int line);
  // Copies the message and the keys but not the composed text, which starts empty and is built on
  // the first what() of the copy. A pointer obtained from the source therefore has no tie to the
  // copy.
  exception(const exception &other);
  // Self-assignment leaves everything as it is, including the composed text. Otherwise message and
  // keys are both replaced, with no merging: a key that exists only in the target is gone
  // afterwards.
  exception &operator=(const exception &other);
  // Defined in the source file, not inline. It is the first virtual function of the class without
  // an inline body, which under the Itanium C++ ABI makes the compiler emit the vtable and type
  // information in that one object file.
  ~exception() override;

  // The message followed by "key:value, " for every key in key order.
  const char *what() const noexcept override;

  // Virtual with a reference result, so that a derived class can override it with its own class as
  // a covariant return type. Smaller integer types promote to int and land here: a uint8_t holding
  // 4 is stored as the text "4", not as a character.
  virtual exception &set_key(const std::string &key, int value);
  // Needed for uint32_t arguments: without an exact match, the signed and the 64-bit overloads
  // would be equally good conversions and the call would be ambiguous. Large values also keep
  // their sign-free form, so 0xfffffffd is stored as "4294967293".
  virtual exception &set_key(const std::string &key, unsigned int value);
  // Takes the text unchanged. Separators are not escaped, so a value that contains ", " or ":"
  // appears in what() exactly like the punctuation between keys; code that needs the exact value
  // reads it with get_key().
  virtual exception &set_key(const std::string &key, const std::string &value);
  // 64-bit numbers (datapath ids, cookies) as decimal text as well.
  exception &set_key(const std::string &key, int64_t value);
  // Keeps the full unsigned range: 0xffffffffffffffff becomes "18446744073709551615", where the
  // signed overload would give "-1". Like the int64_t and const char * forms it is not virtual, so
  // a call through an exception reference runs this version and yields an exception reference.
  exception &set_key(const std::string &key, uint64_t value);
  // String literals and nullptr prefer this overload, because a pointer conversion ranks above
  // building a std::string.
  exception &set_key(const std::string &key, const char *value) {
    // A null pointer is stored as empty text, since constructing a std::string from null is
    // undefined. The explicit std::string argument selects the string overload, so the call does
    // not come back here, and the qualified name avoids virtual dispatch.
    return exception::set_key(key, std::string(value ? value : ""));
  }

  // Uses the same key as the located constructor, so the two ways of giving a function name never
  // leave two entries. It is not virtual; VELT_EXCEPTION_SETTERS redeclares it in derived classes
  // to change the result type.
  exception &set_func(const std::string &func);
  // Replaces the "file" entry or creates it. This allows an object built from a message alone to
  // receive its location afterwards, in a chain such as set_file(f).set_line(42).
  exception &set_file(const std::string &file);
  // Converts the number to decimal text first, because the map holds only strings: 42 is stored as
  // "42".
  exception &set_line(int line);
  // Writes two keys from one number: "errno" with the decimal value and "errstr" with the system's
  // description of it. VELT_EXCEPTION_SETTERS does not redeclare this method, so its result has
  // the static type exception whatever the object is. It changes only keys; the errnum member of
  // eSysCall keeps the value from construction.
  exception &set_errnum(int errnum);

  // Read access for handlers and tests; an absent key reads as empty.
  bool has_key(const std::string &key) const;
  // Looks the key up with find(), so that asking for an absent key does not create it, as
  // operator[] would. An absent key and a key with an empty value give the same result; has_key()
  // tells them apart. The text is returned by value and may outlive the exception.
  std::string get_key(const std::string &key) const;
  // Returns a reference into the object, so it is valid only while the exception lives. A handler
  // that needs the keys after it ends has to copy the map.
  const std::map<std::string, std::string> &get_keys() const { return keys; }

protected:
  // The single place where an entry is set: constructors, setters and record_class() all end here,
  // so replacing an existing value works the same for each of them.
  void store_key(const std::string &key, const std::string &value);
  // Stores a class name under the key "exception" (nothing for nullptr).
  void record_class(const char *name);
  // Composes message and keys; the derived classes append to it.
  std::string compose() const;

  // The ordered map fixes the order of entries in what() regardless of the order in which they
  // were set. For an eSysCall without extra keys that order is errno, errstr, exception, file,
  // func, line.
  std::map<std::string, std::string> keys;
  // Owns the characters that what() returns a pointer to. It is mutable because what() is const
  // yet rebuilds the text at each call, which is how keys added after an earlier call show up in
  // the next one.
  mutable std::string text;
};

// Gives a class of the family every setter with its own class as the result,
// so a chain of setters on a freshly built object keeps its class when thrown.
#define VELT_EXCEPTION_SETTERS(cls)                                           \
  cls &set_key(const std::string &key, int value) override {                  \
    ::velt::exception::set_key(key, value);                                    \
    return *this;                                                              \
  }                                                                            \
  cls &set_key(const std::string &key, unsigned int value) override {         \
    ::velt::exception::set_key(key, value);                                    \
    return *this;                                                              \
  }                                                                            \
  cls &set_key(const std::string &key, const std::string &value) override {   \
    ::velt::exception::set_key(key, value);                                    \
    return *this;                                                              \
  }                                                                            \
  cls &set_key(const std::string &key, int64_t value) {                       \
    ::velt::exception::set_key(key, value);                                    \
    return *this;                                                              \
  }                                                                            \
  cls &set_key(const std::string &key, uint64_t value) {                      \
    ::velt::exception::set_key(key, value);                                    \
    return *this;                                                              \
  }                                                                            \
  cls &set_key(const std::string &key, const char *value) {                   \
    ::velt::exception::set_key(key, value);                                    \
    return *this;                                                              \
  }                                                                            \
  cls &set_func(const std::string &v) {                                       \
    ::velt::exception::set_func(v);                                            \
    return *this;                                                              \
  }                                                                            \
  cls &set_file(const std::string &v) {                                       \
    ::velt::exception::set_file(v);                                            \
    return *this;                                                              \
  }                                                                            \
  cls &set_line(int v) {                                                      \
    ::velt::exception::set_line(v);                                            \
    return *this;                                                              \
  }

// A failed operating-system call; records errno at construction.
class eSysCall : public exception {
public:
  // A single text is the exception name, stored under the key "exception".
  explicit eSysCall(const std::string &name = "eSysCall",
                    const std::string &msg = "", const std::string &file = "",
                    const std::string &func = "", int line = 0);
  // Defined in the source file like the destructor of the root, with the same effect on where the
  // vtable is emitted. The setters from the macro cannot serve for that, as their bodies are
  // inline.
  ~eSysCall() override;

  // Overridden because compose() is not virtual and knows only message and keys. Since what() is
  // virtual from std::exception down, a handler that catches std::exception by reference still
  // gets the errno text at the end.
  const char *what() const noexcept override;
  // Gives the number captured at construction, so a handler can compare it with constants such as
  // EINTR even when later calls have changed errno, and without parsing the "errno" key.
  int get_errnum() const { return errnum; }

  // Declaring any set_key() here hides all overloads of the base class from name lookup, so the
  // macro has to repeat all six, the non-virtual ones included. With its help set_key("fd", 3) on
  // an eSysCall yields eSysCall &. A throw copies by static type, so a base reference would be
  // sliced to exception and miss handlers for eSysCall.
  VELT_EXCEPTION_SETTERS(eSysCall)

private:
  // Takes the saved errno as a leading int, which keeps it apart from the public constructor,
  // whose first argument is a string. It is private, so outside callers get the errno of the
  // moment and cannot pass one. The base constructor stores the location first, then the body adds
  // the name and both errno keys.
  eSysCall(int saved_errno, const std::string &name, const std::string &msg,
           const std::string &file, const std::string &func, int line);
  // Set once in the initializer list, after the base class is complete and before the constructor
  // body passes it to set_errnum(). what() describes this member, not the "errno" key.
  int errnum;
};

// A failed call into a library (the TLS set-up); throwers add the offending
// setting as a key.
class eLibCall : public exception {
public:
  // The first text is the exception name and the second the message, as in eSysCall; the classes
  // made from the tables take the message first and get their name from the table. Called with one
  // text, it stores that text under "exception" and leaves the message empty. The location keys
  // exist even when the defaults are used, with line as "0".
  explicit eLibCall(const std::string &name = "eLibCall",
                    const std::string &msg = "", const std::string &file = "",
                    const std::string &func = "", int line = 0);
  // Kept out of line for the same reason as in the other hand-written classes. It has nothing of
  // its own to release, since the class adds no members.
  ~eLibCall() override;

  // Gives this class the same chain of setters. The setters that override virtual ones are marked
  // so in the macro, so a changed signature in the root fails to compile here and does not quietly
  // become a new overload.
  VELT_EXCEPTION_SETTERS(eLibCall)
};

// One class of the family. `record` is the name stored under the key
// "exception" by the constructors (nullptr: none); `defmsg` is the message of
// a default-built object.
#define VELT_DEFINE_EXCEPTION(cls, base, record, defmsg)                      \
  VELT_DEFINE_EXCEPTION_WITH(cls, base, record, defmsg, )

// The same with further (static) members of the class.
#define VELT_DEFINE_EXCEPTION_WITH(cls, base, record, defmsg, members)        \
  class cls : public base {                                                    \
  public:                                                                      \
    members                                                                    \
    explicit cls(const std::string &msg = defmsg) : base(msg) {               \
      record_class(record);                                                    \
    }                                                                          \
    cls(const std::string &msg, const std::string &file,                       \
        const std::string &func, int line)                                     \
        : base(msg, file, func, line) {                                        \
      record_class(record);                                                    \
    }                                                                          \
    VELT_EXCEPTION_SETTERS(cls)                                                \
  };

// The library's own families: (class, base, recorded name, default message).
#define VELT_LIBRARY_EXCEPTIONS(X)                                             \
  X(eBadVersion, exception, nullptr, "")                                       \
  X(eInvalid, exception, nullptr, "")                                          \
  X(eOutOfRange, exception, "eOutOfRange", "")                                 \
  X(eMemBase, exception, nullptr, "")                                          \
  X(eMemNotFound, eMemBase, nullptr, "")                                       \
  X(eTimeSpecBase, exception, nullptr, "")                                     \
  X(eTimeSpecSysCall, eTimeSpecBase, nullptr, "")                              \
  X(eThreadBase, exception, nullptr, "")                                       \
  X(eThreadNotFound, eThreadBase, nullptr, "")                                 \
  X(eThreadInvalid, eThreadBase, nullptr, "")                                  \
  X(eAddress, exception, nullptr, "")                                          \
  X(eAddressInval, eAddress, nullptr, "")                                      \
  X(eAddrInfoBase, exception, nullptr, "")                                     \
  X(eAddrInfoNotFound, eAddrInfoBase, nullptr, "")                             \
  X(ePacketBase, exception, nullptr, "")                                       \
  X(ePacketInval, ePacketBase, nullptr, "")                                    \
  X(eSegmentedMessageBase, exception, nullptr, "")                             \
  X(eSegmentedMessageInvalid, eSegmentedMessageBase, nullptr, "")              \
  X(eVelQueueBase, exception, nullptr, "")                                     \
  X(eVelQueueFull, eVelQueueBase, nullptr, "")                                 \
  X(eVelSockBase, exception, "eVelSockBase", "")                               \
  X(eVelSockNotFound, eVelSockBase, "eVelSockNotFound", "")                    \
  X(eVelSockError, eVelSockBase, "eVelSockError", "")                          \
  X(eVelConnBase, exception, nullptr, "")                                      \
  X(eVelConnNotConnected, eVelConnBase, nullptr, "")                           \
  X(eVelConnNotFound, eVelConnBase, nullptr, "")                               \
  X(eVelConnInvalid, eVelConnBase, nullptr, "")                                \
  X(eVelChanBase, exception, nullptr, "")                                      \
  X(eVelChanNotFound, eVelChanBase, nullptr, "")                               \
  X(eVelChanInval, eVelChanBase, nullptr, "")                                  \
  X(eVelBaseBase, exception, nullptr, "")                                      \
  X(eVelBaseNotFound, eVelBaseBase, nullptr, "")                               \
  X(eVelBaseNotConnected, eVelBaseBase, nullptr, "")                           \
  X(eVelDptBase, exception, nullptr, "")                                       \
  X(eVelDptNotFound, eVelDptBase, nullptr, "")                                 \
  X(eVelCtlBase, exception, nullptr, "")                                       \
  X(eVelCtlNotFound, eVelCtlBase, nullptr, "")

// The families of the structure containers, in namespace velt::openflow.
#define VELT_OPENFLOW_EXCEPTIONS(X)                                            \
  X(eOxmBase, ::velt::exception, nullptr, "")                                  \
  X(eOxmInval, eOxmBase, nullptr, "")                                          \
  X(eOxmBadLen, eOxmBase, nullptr, "")                                         \
  X(eOxmNotFound, eOxmBase, nullptr, "")                                       \
  X(eActionBase, ::velt::exception, nullptr, "eActionBase")                    \
  X(eActionInvalType, eActionBase, nullptr, "eActionBase")                     \
  X(eActionNotFound, eActionBase, nullptr, "eActionBase")                      \
  X(eInstructionsBase, ::velt::exception, "eInstructionsBase", "")             \
  X(eInstructionsInval, eInstructionsBase, "eInstructionsInval", "")           \
  X(eInstructionsNotFound, eInstructionsBase, "eInstructionsNotFound", "")     \
  X(eInstructionsBadLen, eInstructionsBase, "eInstructionsBadLen", "")         \
  X(eBucketBase, ::velt::exception, "eBucketBase", "")                         \
  X(eBucketBadLen, eBucketBase, "eBucketBadLen", "")                           \
  X(eBucketsBase, ::velt::exception, "eBucketsBase", "")                       \
  X(eBucketsInval, eBucketsBase, "eBucketsInval", "")                          \
  X(eHelloElemsBase, ::velt::exception, "eHelloElemsBase", "")                 \
  X(eHelloElemsNotFound, eHelloElemsBase, "eHelloElemsNotFound", "")           \
  X(eVelMeterBandBase, ::velt::exception, "eVelMeterBandBase", "")             \
  X(eVelMeterBandNotFound, eVelMeterBandBase, "eVelMeterBandNotFound", "")     \
  X(eVelMeterBandStatsBase, ::velt::exception, "eVelMeterBandStatsBase", "")   \
  X(eVelMeterBandStatsNotFound, eVelMeterBandStatsBase,                        \
    "eVelMeterBandStatsNotFound", "")                                          \
  X(ePacketQueueBase, ::velt::exception, "ePacketQueueBase", "")               \
  X(ePacketQueueNotFound, ePacketQueueBase, "ePacketQueueNotFound", "")        \
  X(eQueuePropBase, ::velt::exception, "eQueuePropBase", "")                   \
  X(eQueuePropNotFound, eQueuePropBase, "eQueuePropNotFound", "")              \
  X(ePortDescPropBase, ::velt::exception, nullptr, "")                         \
  X(ePortDescPropNotFound, ePortDescPropBase, nullptr, "")                     \
  X(eTableModPropBase, ::velt::exception, nullptr, "")                         \
  X(eTableModPropNotFound, eTableModPropBase, nullptr, "")                     \
  X(eOFTableFeaturePropBase, ::velt::exception, "eOFTableFeaturePropBase", "") \
  X(eOFTableFeaturePropInval, eOFTableFeaturePropBase,                         \
    "eOFTableFeaturePropInval", "")                                            \
  X(eOFTableFeaturePropsBase, ::velt::exception, "eOFTableFeaturePropsBase",   \
    "")                                                                        \
  X(eOFTableFeaturePropsNotFound, eOFTableFeaturePropsBase,                    \
    "eOFTableFeaturePropsNotFound", "")                                        \
  X(ePortsBase, ::velt::exception, "ePortsBase", "")                           \
  X(ePortsNotFound, ePortsBase, "ePortsNotFound", "")                          \
  X(ePortStatsBase, ::velt::exception, "ePortStatsBase", "")                   \
  X(ePortStatsNotFound, ePortStatsBase, "ePortStatsNotFound", "")              \
  X(eFlowStatsBase, ::velt::exception, "eFlowStatsBase", "")                   \
  X(eFlowStatsNotFound, eFlowStatsBase, "eFlowStatsNotFound", "")              \
  X(eGroupStatsBase, ::velt::exception, "eGroupStatsBase", "")                 \
  X(eGroupStatsNotFound, eGroupStatsBase, "eGroupStatsNotFound", "")           \
  X(eGroupDescStatsBase, ::velt::exception, "eGroupDescStatsBase", "")         \
  X(eGroupDescStatsNotFound, eGroupDescStatsBase, "eGroupDescStatsNotFound",   \
    "")                                                                        \
  X(eQueueStatsBase, ::velt::exception, "eQueueStatsBase", "")                 \
  X(eQueueStatsNotFound, eQueueStatsBase, "eQueueStatsNotFound", "")           \
  X(eTableStatsBase, ::velt::exception, "eTableStatsBase", "")                 \
  X(eTableStatsNotFound, eTableStatsBase, "eTableStatsNotFound", "")           \
  X(eTablesBase, ::velt::exception, "eOFTablesBase", "")                       \
  X(eTablesNotFound, eTablesBase, "eOFTablesNotFound", "")                     \
  X(eVelMeterConfigBase, ::velt::exception, "eVelMeterConfigBase", "")         \
  X(eVelMeterConfigNotFound, eVelMeterConfigBase, "eVelMeterConfigNotFound",   \
    "")                                                                        \
  X(eVelMeterStatsBase, ::velt::exception, "eVelMeterStatsBase", "")           \
  X(eVelMeterStatsNotFound, eVelMeterStatsBase, "eVelMeterStatsNotFound", "")

// Expands to one class per row, directly in namespace velt. A default-built eVelSockNotFound first
// records "eVelSockBase" in its base constructor and then "eVelSockNotFound" in its own, so the
// second remains. eThreadNotFound has nullptr in both rows above the root and so carries no
// "exception" key. Handlers can catch one member or a whole family through its base: catching
// eVelSockBase also receives eVelSockError. A new row placed above its base does not compile.
VELT_LIBRARY_EXCEPTIONS(VELT_DEFINE_EXCEPTION)

// OpenFlow error replies. Each family base stands for one error type, each
// member for one code of it; `ofp_type` and `ofp_code` are the numbers the
// error message carries.
#define VELT_OPENFLOW_ERROR_TYPES(X)                                           \
  X(eHelloBase, 0)                                                             \
  X(eBadRequestBase, 1)                                                        \
  X(eBadActionBase, 2)                                                         \
  X(eBadInstBase, 3)                                                           \
  X(eBadMatchBase, 4)                                                          \
  X(eFlowModBase, 5)                                                           \
  X(eGroupModBase, 6)                                                          \
  X(ePortModBase, 7)                                                           \
  X(eTableModBase, 8)                                                          \
  X(eSwitchConfigBase, 10)                                                     \
  X(eRoleRequestBase, 11)                                                      \
  X(eMeterModBase, 12)                                                         \
  X(eTableFeaturesReqBase, 13)

// (class, family base, code)
#define VELT_OPENFLOW_ERROR_CODES(X)                                           \
  X(eHelloIncompatible, eHelloBase, 0)                                         \
  X(eHelloEperm, eHelloBase, 1)                                                \
  X(eBadRequestBadVersion, eBadRequestBase, 0)                                 \
  X(eBadRequestBadType, eBadRequestBase, 1)                                    \
  X(eBadRequestBadStat, eBadRequestBase, 2)                                    \
  X(eBadRequestBadExperimenter, eBadRequestBase, 3)                            \
  X(eBadRequestBadExpType, eBadRequestBase, 4)                                 \
  X(eBadRequestEperm, eBadRequestBase, 5)                                      \
  X(eBadRequestBadLen, eBadRequestBase, 6)                                     \
  X(eBadRequestBufferEmpty, eBadRequestBase, 7)                                \
  X(eBadRequestBufferUnknown, eBadRequestBase, 8)                              \
  X(eBadRequestBadTableId, eBadRequestBase, 9)                                 \
  X(eBadRequestIsSlave, eBadRequestBase, 10)                                   \
  X(eBadRequestBadPort, eBadRequestBase, 11)                                   \
  X(eBadRequestBadPacket, eBadRequestBase, 12)                                 \
  X(eBadRequestMultipartBufferOverflow, eBadRequestBase, 13)                   \
  X(eBadActionBadType, eBadActionBase, 0)                                      \
  X(eBadActionBadLen, eBadActionBase, 1)                                       \
  X(eBadActionBadExperimenter, eBadActionBase, 2)                              \
  X(eBadActionBadExperimenterType, eBadActionBase, 3)                          \
  X(eBadActionBadOutPort, eBadActionBase, 4)                                   \
  X(eBadActionBadArgument, eBadActionBase, 5)                                  \
  X(eBadActionEperm, eBadActionBase, 6)                                        \
  X(eBadActionTooMany, eBadActionBase, 7)                                      \
  X(eBadActionBadQueue, eBadActionBase, 8)                                     \
  X(eBadActionBadOutGroup, eBadActionBase, 9)                                  \
  X(eBadActionMatchInconsistent, eBadActionBase, 10)                           \
  X(eBadActionUnsupportedOrder, eBadActionBase, 11)                            \
  X(eBadActionBadTag, eBadActionBase, 12)                                      \
  X(eBadActionBadSetType, eBadActionBase, 13)                                  \
  X(eBadActionBadSetLen, eBadActionBase, 14)                                   \
  X(eBadActionBadSetArgument, eBadActionBase, 15)                              \
  X(eBadInstUnknownInst, eBadInstBase, 0)                                      \
  X(eBadInstUnsupInst, eBadInstBase, 1)                                        \
  X(eBadInstBadTableId, eBadInstBase, 2)                                       \
  X(eBadInstUnsupMetadata, eBadInstBase, 3)                                    \
  X(eBadInstUnsupMetadataMask, eBadInstBase, 4)                                \
  X(eBadInstBadExperimenter, eBadInstBase, 5)                                  \
  X(eBadInstBadExpType, eBadInstBase, 6)                                       \
  X(eBadInstBadLen, eBadInstBase, 7)                                           \
  X(eBadInstEperm, eBadInstBase, 8)                                            \
  X(eBadMatchBadType, eBadMatchBase, 0)                                        \
  X(eBadMatchBadLen, eBadMatchBase, 1)                                         \
  X(eBadMatchBadTag, eBadMatchBase, 2)                                         \
  X(eBadMatchBadDlAddrMask, eBadMatchBase, 3)                                  \
  X(eBadMatchBadNwAddrMask, eBadMatchBase, 4)                                  \
  X(eBadMatchBadWildcards, eBadMatchBase, 5)                                   \
  X(eBadMatchBadField, eBadMatchBase, 6)                                       \
  X(eBadMatchBadValue, eBadMatchBase, 7)                                       \
  X(eBadMatchBadMask, eBadMatchBase, 8)                                        \
  X(eBadMatchBadPrereq, eBadMatchBase, 9)                                      \
  X(eBadMatchDupField, eBadMatchBase, 10)                                      \
  X(eBadMatchEperm, eBadMatchBase, 11)                                         \
  X(eFlowModUnknown, eFlowModBase, 0)                                          \
  X(eFlowModTableFull, eFlowModBase, 1)                                        \
  X(eFlowModBadTableId, eFlowModBase, 2)                                       \
  X(eFlowModOverlap, eFlowModBase, 3)                                          \
  X(eFlowModEperm, eFlowModBase, 4)                                            \
  X(eFlowModBadTimeout, eFlowModBase, 5)                                       \
  X(eFlowModBadCommand, eFlowModBase, 6)                                       \
  X(eFlowModBadFlags, eFlowModBase, 7)                                         \
  X(eGroupModExists, eGroupModBase, 0)                                         \
  X(eGroupModInvalGroup, eGroupModBase, 1)                                     \
  X(eGroupModWeightUnsupported, eGroupModBase, 2)                              \
  X(eGroupModOutOfGroups, eGroupModBase, 3)                                    \
  X(eGroupModOutOfBuckets, eGroupModBase, 4)                                   \
  X(eGroupModChainingUnsupported, eGroupModBase, 5)                            \
  X(eGroupModWatchUnsupported, eGroupModBase, 6)                               \
  X(eGroupModLoop, eGroupModBase, 7)                                           \
  X(eGroupModUnknownGroup, eGroupModBase, 8)                                   \
  X(eGroupModChainedGroup, eGroupModBase, 9)                                   \
  X(eGroupModBadType, eGroupModBase, 10)                                       \
  X(eGroupModBadCommand, eGroupModBase, 11)                                    \
  X(eGroupModBadBucket, eGroupModBase, 12)                                     \
  X(eGroupModBadWatch, eGroupModBase, 13)                                      \
  X(eGroupModEperm, eGroupModBase, 14)                                         \
  X(ePortModBadPort, ePortModBase, 0)                                          \
  X(ePortModBadHwAddr, ePortModBase, 1)                                        \
  X(ePortModBadConfig, ePortModBase, 2)                                        \
  X(ePortModBadAdvertise, ePortModBase, 3)                                     \
  X(ePortModEperm, ePortModBase, 4)                                            \
  X(eTableModBadTable, eTableModBase, 0)                                       \
  X(eTableModBadConfig, eTableModBase, 1)                                      \
  X(eTableModEperm, eTableModBase, 2)                                          \
  X(eSwitchConfigBadFlags, eSwitchConfigBase, 0)                               \
  X(eSwitchConfigBadLen, eSwitchConfigBase, 1)                                 \
  X(eSwitchConfigEPerm, eSwitchConfigBase, 2)                                  \
  X(eRoleRequestStale, eRoleRequestBase, 0)                                    \
  X(eRoleRequestUnsupported, eRoleRequestBase, 1)                              \
  X(eRoleRequestBadRole, eRoleRequestBase, 2)                                  \
  X(eMeterModUnknown, eMeterModBase, 0)                                        \
  X(eMeterModMeterExists, eMeterModBase, 1)                                    \
  X(eMeterModInvalidMeter, eMeterModBase, 2)                                   \
  X(eMeterModUnknownMeter, eMeterModBase, 3)                                   \
  X(eMeterModBadCommand, eMeterModBase, 4)                                     \
  X(eMeterModBadFlags, eMeterModBase, 5)                                       \
  X(eMeterModBadRate, eMeterModBase, 6)                                        \
  X(eMeterModBadBurst, eMeterModBase, 7)                                       \
  X(eMeterModBadBand, eMeterModBase, 8)                                        \
  X(eMeterModBadBandValue, eMeterModBase, 9)                                   \
  X(eMeterModOutOfMeters, eMeterModBase, 10)                                   \
  X(eMeterModOutOfBands, eMeterModBase, 11)                                    \
  X(eTableFeaturesReqBadType, eTableFeaturesReqBase, 2)                        \
  X(eTableFeaturesReqBadLen, eTableFeaturesReqBase, 3)

VELT_DEFINE_EXCEPTION(eOpenFlowBase, exception, nullptr, "")

#define VELT_DEFINE_OFP_ERROR_TYPE(cls, type)                                  \
  VELT_DEFINE_EXCEPTION_WITH(cls, eOpenFlowBase, nullptr, "",                  \
                             static constexpr uint16_t ofp_type = type;)
VELT_OPENFLOW_ERROR_TYPES(VELT_DEFINE_OFP_ERROR_TYPE)
#undef VELT_DEFINE_OFP_ERROR_TYPE

#define VELT_DEFINE_OFP_ERROR_CODE(cls, base, code)                            \
  VELT_DEFINE_EXCEPTION_WITH(cls, base, nullptr, "",                           \
                             static constexpr uint16_t ofp_code = code;)
VELT_OPENFLOW_ERROR_CODES(VELT_DEFINE_OFP_ERROR_CODE)
#undef VELT_DEFINE_OFP_ERROR_CODE

namespace openflow {
// Expanded inside velt::openflow, which is why the family bases in this table name
// ::velt::exception in full. The recorded name comes from the table and need not equal the class
// name: eTablesNotFound records "eOFTablesNotFound", so code that compares the key must use the
// recorded text. The three action classes record nothing but have the default message
// "eActionBase". The classes for OpenFlow error replies are defined before this point in velt
// itself, and code in velt::openflow finds them there without qualification.
VELT_OPENFLOW_EXCEPTIONS(VELT_DEFINE_EXCEPTION)
} // namespace openflow

} // namespace velt
