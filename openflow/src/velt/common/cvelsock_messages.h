/*
 * Settles at compile time which message classes the decoder can create. Headers included
 * unconditionally must exist or the build stops; those behind __has_include are taken when found.
 * The declarations that follow give every class a name either way, and is_defined tells the two
 * cases apart for make<T> in the decoder. A class whose optional header turns up is therefore
 * accepted after a rebuild, with no edit here or in the tables.
 */
#pragma once
// The message classes the transport creates and answers with. Classes the
// message layer does not provide yet stay declared only: the decoder refuses
// their types as unknown until they exist.

#include <type_traits>

#include <velt/common/openflow/messages/cofmsg_barrier.h>
#include <velt/common/openflow/messages/cofmsg_config.h>
#include <velt/common/openflow/messages/cofmsg_desc_stats.h>
#include <velt/common/openflow/messages/cofmsg_echo.h>
#include <velt/common/openflow/messages/cofmsg_error.h>
#include <velt/common/openflow/messages/cofmsg_experimenter.h>
#include <velt/common/openflow/messages/cofmsg_features.h>
#include <velt/common/openflow/messages/cofmsg_flow_mod.h>
#include <velt/common/openflow/messages/cofmsg_flow_removed.h>
#include <velt/common/openflow/messages/cofmsg_group_desc_stats.h>
#include <velt/common/openflow/messages/cofmsg_group_features_stats.h>
#include <velt/common/openflow/messages/cofmsg_group_mod.h>
#include <velt/common/openflow/messages/cofmsg_meter_features_stats.h>
#include <velt/common/openflow/messages/cofmsg_packet_in.h>
#include <velt/common/openflow/messages/cofmsg_packet_out.h>
#include <velt/common/openflow/messages/cofmsg_port_desc_stats.h>
#include <velt/common/openflow/messages/cofmsg_port_mod.h>
#include <velt/common/openflow/messages/cofmsg_queue_get_config.h>
#include <velt/common/openflow/messages/cofmsg_role.h>
#include <velt/common/openflow/messages/cofmsg_stats.h>
#include <velt/common/openflow/messages/cofmsg_table_mod.h>
#include <velt/common/openflow/messages/cofmsg_table_stats.h>
#if __has_include(<velt/common/openflow/messages/cofmsg_hello.h>)
#include <velt/common/openflow/messages/cofmsg_hello.h>
#endif
#if __has_include(<velt/common/openflow/messages/cofmsg_port_status.h>)
#include <velt/common/openflow/messages/cofmsg_port_status.h>
#endif
#if __has_include(<velt/common/openflow/messages/cofmsg_async_config.h>)
#include <velt/common/openflow/messages/cofmsg_async_config.h>
#endif
#if __has_include(<velt/common/openflow/messages/cofmsg_meter_mod.h>)
#include <velt/common/openflow/messages/cofmsg_meter_mod.h>
#endif
#if __has_include(<velt/common/openflow/messages/cofmsg_flow_stats.h>)
#include <velt/common/openflow/messages/cofmsg_flow_stats.h>
#endif
#if __has_include(<velt/common/openflow/messages/cofmsg_aggr_stats.h>)
#include <velt/common/openflow/messages/cofmsg_aggr_stats.h>
#endif
#if __has_include(<velt/common/openflow/messages/cofmsg_port_stats.h>)
#include <velt/common/openflow/messages/cofmsg_port_stats.h>
#endif
#if __has_include(<velt/common/openflow/messages/cofmsg_queue_stats.h>)
#include <velt/common/openflow/messages/cofmsg_queue_stats.h>
#endif
#if __has_include(<velt/common/openflow/messages/cofmsg_group_stats.h>)
#include <velt/common/openflow/messages/cofmsg_group_stats.h>
#endif
#if __has_include(<velt/common/openflow/messages/cofmsg_meter_stats.h>)
#include <velt/common/openflow/messages/cofmsg_meter_stats.h>
#endif
#if __has_include(<velt/common/openflow/messages/cofmsg_meter_config_stats.h>)
#include <velt/common/openflow/messages/cofmsg_meter_config_stats.h>
#endif
#if __has_include(<velt/common/openflow/messages/cofmsg_table_features_stats.h>)
#include <velt/common/openflow/messages/cofmsg_table_features_stats.h>
#endif
#if __has_include(<velt/common/openflow/messages/cofmsg_experimenter_stats.h>)
#include <velt/common/openflow/messages/cofmsg_experimenter_stats.h>
#endif

namespace velt {
namespace openflow {
// Declaring a class again after its definition is harmless, so the list need not follow which
// headers were found. A name has to be here, in this namespace, before a decoder table can use it.
class cofmsg_hello;
class cofmsg_error;
class cofmsg_echo_request;
class cofmsg_echo_reply;
class cofmsg_experimenter;
class cofmsg_features_request;
class cofmsg_features_reply;
class cofmsg_get_config_request;
class cofmsg_get_config_reply;
class cofmsg_set_config;
class cofmsg_packet_in;
class cofmsg_flow_removed;
class cofmsg_port_status;
class cofmsg_packet_out;
class cofmsg_flow_mod;
class cofmsg_port_mod;
// This class and cofmsg_table_mod are in the 1.2 and 1.3 tables only, as types 15 and 17.
class cofmsg_group_mod;
class cofmsg_table_mod;
class cofmsg_barrier_request;
class cofmsg_barrier_reply;
class cofmsg_queue_get_config_request;
class cofmsg_queue_get_config_reply;
class cofmsg_role_request;
class cofmsg_role_reply;
class cofmsg_get_async_config_request;
class cofmsg_get_async_config_reply;
class cofmsg_set_async_config;
// Used by the 1.3 table alone, as type 29. While it is only declared, that type passes the range
// check, make returns null and decode throws eBadRequestBadType.
class cofmsg_meter_mod;
// From here on the classes come in pairs, of which make_stats picks one by direction. Each half is
// tested by itself, so a reply can be accepted while its request is still refused.
class cofmsg_desc_stats_request;
class cofmsg_desc_stats_reply;
class cofmsg_flow_stats_request;
class cofmsg_flow_stats_reply;
class cofmsg_aggr_stats_request;
class cofmsg_aggr_stats_reply;
class cofmsg_table_stats_request;
class cofmsg_table_stats_reply;
class cofmsg_port_stats_request;
class cofmsg_port_stats_reply;
class cofmsg_queue_stats_request;
class cofmsg_queue_stats_reply;
class cofmsg_group_stats_request;
class cofmsg_group_stats_reply;
class cofmsg_group_desc_stats_request;
class cofmsg_group_desc_stats_reply;
class cofmsg_group_features_stats_request;
class cofmsg_group_features_stats_reply;
class cofmsg_meter_stats_request;
class cofmsg_meter_stats_reply;
class cofmsg_meter_config_stats_request;
class cofmsg_meter_config_stats_reply;
class cofmsg_meter_features_stats_request;
class cofmsg_meter_features_stats_reply;
class cofmsg_table_features_stats_request;
class cofmsg_table_features_stats_reply;
class cofmsg_port_desc_stats_request;
class cofmsg_port_desc_stats_reply;
// Chosen by statistics type 0xffff, which decode lets past max_stats in every version; while
// undefined, the pair still ends in eBadRequestBadStat.
class cofmsg_experimenter_stats_request;
class cofmsg_experimenter_stats_reply;

// Whether a class has been defined (not only declared) at this point.
template <class T, class = void> struct is_defined : std::false_type {};
// sizeof is ill-formed for an incomplete class, which removes this specialisation and leaves the
// false one above. The answer is fixed at the first use for a class, so its header must come
// before that use: a definition that follows later would not change the result within the unit.
template <class T> struct is_defined<T, std::void_t<decltype(sizeof(T))>> : std::true_type {};

} // namespace openflow
} // namespace velt
