#pragma once

// The OF-DPA client library's C interface: the real library's header or the
// stand-in's, as the build chose (OFDPA_CLIENT_HEADER).
#ifndef OFDPA_CLIENT_HEADER
#error "OFDPA_CLIENT_HEADER must name the OF-DPA client library header"
#endif
#include OFDPA_CLIENT_HEADER
