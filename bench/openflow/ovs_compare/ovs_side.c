/* The yardstick side of the codec comparison: Open vSwitch's own decoders
 * and encoder, called through its public functions only. Built by
 * run-compare.sh against a scratch build of Open vSwitch's library; never
 * part of the product. */
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "openvswitch/match.h"
#include "openvswitch/ofp-errors.h"
#include "openvswitch/ofp-flow.h"
#include "openvswitch/ofp-protocol.h"
#include "openvswitch/ofpbuf.h"
#include "openvswitch/util.h"

#include "ovs_side.h"

/* Decoded actions land here; kept across calls as a long-lived decoder
 * would keep it. */
static struct ofpbuf ofpacts;
static uint64_t ofpacts_stub[4096 / 8];

void ovs_side_init(void) { ofpbuf_use_stub(&ofpacts, ofpacts_stub, sizeof ofpacts_stub); }

int ovs_decode_flow_mod(const void *msg)
{
    struct ofputil_flow_mod fm;
    ofpbuf_clear(&ofpacts);
    enum ofperr err = ofputil_decode_flow_mod(&fm, msg, OFPUTIL_P_OF13_OXM, NULL, NULL, &ofpacts,
                                              OFPP_MAX, 255);
    if (err)
        return err;
    minimatch_destroy(&fm.match);
    return 0;
}

struct ovs_prepared {
    struct ofputil_flow_mod fm;
    struct ofpbuf ofpacts;
};

void *ovs_prepare_flow_mod(const void *msg)
{
    struct ovs_prepared *p = calloc(1, sizeof *p);
    if (!p)
        return NULL;
    ofpbuf_init(&p->ofpacts, 0);
    if (ofputil_decode_flow_mod(&p->fm, msg, OFPUTIL_P_OF13_OXM, NULL, NULL, &p->ofpacts, OFPP_MAX,
                                255)) {
        ofpbuf_uninit(&p->ofpacts);
        free(p);
        return NULL;
    }
    return p;
}

size_t ovs_encode_flow_mod(void *prepared, void *copy, size_t room)
{
    struct ovs_prepared *p = prepared;
    struct ofpbuf *b = ofputil_encode_flow_mod(&p->fm, OFPUTIL_P_OF13_OXM);
    size_t n = b->size;
    if (copy && n <= room)
        memcpy(copy, b->data, n);
    ofpbuf_delete(b);
    return n;
}

void ovs_release_flow_mod(void *prepared)
{
    struct ovs_prepared *p = prepared;
    minimatch_destroy(&p->fm.match);
    ofpbuf_uninit(&p->ofpacts);
    free(p);
}

int ovs_decode_flow_stats(const void *msg, size_t len)
{
    struct ofpbuf b = ofpbuf_const_initializer(msg, len);
    int n = 0;
    for (;;) {
        struct ofputil_flow_stats fs;
        ofpbuf_clear(&ofpacts);
        int r = ofputil_decode_flow_stats_reply(&fs, &b, false, &ofpacts);
        if (r == EOF)
            return n;
        if (r)
            return -r;
        n++;
    }
}
