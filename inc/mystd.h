/*
 * Type-generic macros that pick the larger or smaller value, evaluating the chosen argument twice.
 */
#ifndef MYSTD_H
#define MYSTD_H

#define max(a, b) ((a) > (b) ? (a) : (b))
#define min(a, b) ((a) < (b) ? (a) : (b))

#endif
