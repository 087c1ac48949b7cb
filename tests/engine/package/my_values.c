/*
 * Exports two value functions that ignore both arguments: Greeting returns fixed text, and Count
 * returns how many times it has been called.
 */
#include <stdio.h>

#include <zelvar/udf.h>

ZELVAR_UDF const char* Greeting(intptr_t unused1, intptr_t unused2) {
  (void)unused1;
  (void)unused2;
  return "hello from outside";
}

/* "1", "2", ...: each value tells which call made it. */
ZELVAR_UDF const char* Count(intptr_t unused1, intptr_t unused2) {
  static int calls;
  static char text[16];
  (void)unused1;
  (void)unused2;
  /* The counter and buffer are static, so the third call returns "3", and each call rewrites the
     text an earlier call returned. */
  snprintf(text, sizeof text, "%d", ++calls);
  return text;
}
