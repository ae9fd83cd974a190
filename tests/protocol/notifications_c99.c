/* SPDX-License-Identifier: Apache-2.0 */
/* A C99 client of tavik_notifications.h: builds its table of names from the
 * header's list, checks each name's form and wide spelling, and registers
 * every name the way a client does. Compiled as strict C99 with warnings as
 * errors. */
#include "notifications_c99.h"

#include <stddef.h>
#include <string.h>
#include <wchar.h>

#include "tavik_notifications.h"
#include "tavik_platform.h"

typedef struct row {
  const char* short_name;
  const char* name;
  const wchar_t* wide;
} row;

#define ROW(short_name)                              \
  {#short_name, TAVIK_NOTIFICATION_NAME(short_name), \
   TAVIK_WIDE(TAVIK_NOTIFICATION_NAME(short_name))},
static const row kRows[] = {TAVIK_NOTIFICATION_LIST(ROW)};
#undef ROW

static const int kRowCount = (int)(sizeof kRows / sizeof kRows[0]);

int c99_notification_rows(void) { return kRowCount; }

int c99_notification_count_macro(void) { return TAVIK_NOTIFICATION_COUNT; }

const char* c99_notification_name(int i) { return i >= 0 && i < kRowCount ? kRows[i].name : NULL; }

static int has_family_suffix(const char* s) {
  return strcmp(s, TAVIK_FAMILY_RADIO) == 0 || strcmp(s, TAVIK_FAMILY_PHONE) == 0 ||
         strcmp(s, TAVIK_FAMILY_SYSTEM) == 0;
}

static int same_text(const char* narrow, const wchar_t* wide) {
  size_t i;
  for (i = 0; narrow[i] != '\0'; ++i)
    if (wide[i] != (wchar_t)(unsigned char)narrow[i]) return 0;
  return wide[i] == L'\0';
}

int c99_check_rows(void) {
  int i;
  for (i = 0; i < kRowCount; ++i) {
    const row* r = &kRows[i];
    const size_t n = strlen(r->short_name);
    if (strncmp(r->name, r->short_name, n) != 0 || r->name[n] != '-' ||
        !has_family_suffix(r->name + n + 1) || !same_text(r->name, r->wide))
      return i + 1;
  }
  return 0;
}

int c99_register_all(uint32_t* ids) {
  int distinct = 0;
  int i, j;
  for (i = 0; i < kRowCount; ++i) {
    int unique = 1;
    ids[i] = tavik_register_message(kRows[i].name);
    for (j = 0; j < i; ++j)
      if (ids[j] == ids[i]) unique = 0;
    if (ids[i] != 0 && unique) ++distinct;
  }
  return distinct;
}
