/* SPDX-License-Identifier: Apache-2.0 */
/* The C99 client of tavik_notifications.h, as seen from the test program. */
#ifndef TAVIK_TEST_NOTIFICATIONS_C99_H
#define TAVIK_TEST_NOTIFICATIONS_C99_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The number of rows TAVIK_NOTIFICATION_LIST gives. */
int c99_notification_rows(void);
/* TAVIK_NOTIFICATION_COUNT as the C compiler saw it. */
int c99_notification_count_macro(void);
/* The registered name of row i, or a null pointer outside the list. */
const char* c99_notification_name(int i);
/* 0 when every row's name is its short name, "-" and one of the three family
 * suffixes, and its wide form holds the same characters; else the number of
 * the first bad row, counting from 1. */
int c99_check_rows(void);
/* Registers every name through tavik_register_message into ids[0..rows-1];
 * returns how many ids are non-zero and distinct from every earlier one. */
int c99_register_all(uint32_t* ids);

#ifdef __cplusplus
}
#endif

#endif
