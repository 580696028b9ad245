#ifndef VELT_BENCH_OVS_SIDE_H
#define VELT_BENCH_OVS_SIDE_H
/* What the comparison driver calls on the Open vSwitch side. Messages are
 * OpenFlow 1.3 wire bytes, 8-byte aligned. */
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

void ovs_side_init(void);
/* 0 on success, else Open vSwitch's error code. */
int ovs_decode_flow_mod(const void *msg);
/* A decoded flow-mod kept for encoding; null when the bytes do not decode. */
void *ovs_prepare_flow_mod(const void *msg);
/* Encodes the prepared flow-mod into a fresh buffer, copies it out when it
 * fits in room bytes and returns its length. */
size_t ovs_encode_flow_mod(void *prepared, void *copy, size_t room);
void ovs_release_flow_mod(void *prepared);
/* The number of flow entries in a FLOW multipart reply, or minus the error. */
int ovs_decode_flow_stats(const void *msg, size_t len);

#ifdef __cplusplus
}
#endif
#endif
