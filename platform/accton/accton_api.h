/*
 * Exported board symbols bind to the library's own definitions: several
 * board libraries export the same names (finfo, get_psu_type, ...), and
 * one loaded earlier into the same process must not stand in for ours.
 */
#pragma once

#define ACC_API __attribute__((visibility("protected")))
