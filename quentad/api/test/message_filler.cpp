/*
 * Fills a protobuf message through reflection, walking its fields in descriptor order and
 * descending into submessages. One counter runs through the whole walk, so numbers and strings
 * vary from field to field, while the seed sets its start and picks the oneof members. The same
 * seed gives the same message again.
 */
#include "message_filler.h"

#include <string>

#include <google/protobuf/descriptor.h>

namespace ofdpa_test {
namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;

void fill(Message& msg, int seed, uint32_t& counter) {
  const auto* desc = msg.GetDescriptor();
  const auto* refl = msg.GetReflection();
  for (int i = 0; i < desc->field_count(); ++i) {
    const FieldDescriptor* f = desc->field(i);
    if (const auto* oneof = f->containing_oneof()) {
      if (oneof->field(seed % oneof->field_count()) != f)
        continue;
    }
    const uint32_t n = ++counter;
    switch (f->cpp_type()) {
    case FieldDescriptor::CPPTYPE_UINT32:
      // Each third number lands near the top of the range, for long varints: n = 1 gives 7919, n =
      // 3 gives 0xfffffffc.
      refl->SetUInt32(&msg, f, (n % 3 == 0) ? 0xffffffffu - n : n * 7919u);
      break;
    case FieldDescriptor::CPPTYPE_UINT64:
      refl->SetUInt64(&msg, f,
                      (n % 3 == 0) ? ~uint64_t{0} - n : (uint64_t{n} << 40) | n);
      break;
    case FieldDescriptor::CPPTYPE_INT32:
      refl->SetInt32(&msg, f, -static_cast<int32_t>(n) * 1000);
      break;
    case FieldDescriptor::CPPTYPE_BOOL:
      refl->SetBool(&msg, f, true);
      break;
    case FieldDescriptor::CPPTYPE_STRING:
      refl->SetString(&msg, f, "name-" + std::to_string(n) + "-\xc3\xa9");
      break;
    case FieldDescriptor::CPPTYPE_ENUM: {
      const auto* e = f->enum_type();
      // Index 0 is skipped: with four values n = 5 gives 1 + 5 % 3 = 3. The enum needs at least
      // two values.
      refl->SetEnum(&msg, f, e->value(1 + n % (e->value_count() - 1)));
      break;
    }
    case FieldDescriptor::CPPTYPE_MESSAGE:
      fill(*refl->MutableMessage(&msg, f), seed, counter);
      break;
    default:
      break; // the schema has no other field types
    }
  }
}

} // namespace

void fill_message(Message& msg, int seed) {
  if (seed < 0)
    return;
  // Seeds start 100 apart: seed 2 numbers its fields from 201.
  uint32_t counter = static_cast<uint32_t>(seed) * 100;
  fill(msg, seed, counter);
}

} // namespace ofdpa_test
