/* Logging shorthands of the vornplib module (private). */
#pragma once

#include <vornp/vornplib.h>

#define VLOG(flag, ...) KRO_LOG_FLAG(&__kro_log_vornplib__, flag, __VA_ARGS__)
#define VLOG_ERROR(...) VLOG(KRO_LOG_FLAG_ERROR, __VA_ARGS__)
#define VLOG_WARN(...) VLOG(KRO_LOG_FLAG_WARN, __VA_ARGS__)
#define VLOG_INFO(...) VLOG(KRO_LOG_FLAG_INFO, __VA_ARGS__)
#define VLOG_VERBOSE(...) VLOG(KRO_LOG_FLAG_VERBOSE, __VA_ARGS__)
#define VLOG_INTERNAL(...) VLOG(KRO_LOG_FLAG_INTERNAL, __VA_ARGS__)
#define VLOG_MSG(...) VLOG(KRO_LOG_FLAG_MSG, __VA_ARGS__)

/* PATH_MAX-sized scratch for resolved paths. */
#define VORNP_PATH_SIZE 4096
