/*
 * A plain C99 application of the installed library: it includes only the
 * installed public header and links only the installed shared library.
 */
#include <stdio.h>
#include <string.h>

#include <upnp.h>

/* Compile-time checks in C of a few interface facts (C99 has no
 * static_assert: a negative array size fails the build). */
#define C_CHECK(name, cond) typedef char name[(cond) ? 1 : -1]
C_CHECK(sid_is_44, sizeof(Upnp_SID) == 44);
C_CHECK(event_sid_first, offsetof(EventRecord, Sid) == 0);
C_CHECK(discovery_texts, sizeof(((DiscoveryRecord *)0)->Location) == 180);
C_CHECK(completion_url, sizeof(((ActionCompleteRecord *)0)->CtrlUrl) == 256);
C_CHECK(callback_kinds, UPNP_EV_SUBSCRIPTION_EXPIRED == 14 && DESC_TYPE_BUFFER == 2);

/* The result-code table of the header, expanded by the application. */
struct named_code {
  int code;
  const char *name;
};
#define NAMED_CODE(name, value) {name, #name},
static const struct named_code codes[] = {UPNP_RESULT_CODES(NAMED_CODE)};
#undef NAMED_CODE
C_CHECK(result_codes, sizeof(codes) / sizeof(codes[0]) == 45);

static int failures = 0;

static void check(int ok, const char *what) {
  if (!ok) {
    fprintf(stderr, "FAILED: %s\n", what);
    ++failures;
  }
}

int main(void) {
  UpnpString *s;
  UpnpString *copy;

  check(strcmp(UpnpGetErrorMessage(UPNP_E_OUTOF_MEMORY), "UPNP_E_OUTOF_MEMORY") == 0,
        "result name");
  check(strcmp(UpnpGetErrorMessage(-112), "Unknown error code") == 0, "unknown result name");
  {
    size_t i;
    for (i = 0; i < sizeof(codes) / sizeof(codes[0]); ++i)
      check(strcmp(UpnpGetErrorMessage(codes[i].code), codes[i].name) == 0, codes[i].name);
  }
  switch (UPNP_E_INTERNAL_ERROR) {
    case -911:
      break;
    default:
      check(0, "UPNP_E_INTERNAL_ERROR is -911");
  }

  s = UpnpString_new();
  check(s != NULL, "UpnpString_new");
  check(UpnpString_set_StringN(s, "abcdef", 3) == 1, "UpnpString_set_StringN");
  check(UpnpString_get_Length(s) == 3 && strcmp(UpnpString_get_String(s), "abc") == 0,
        "UpnpString text");
  copy = UpnpString_dup(s);
  check(copy != NULL && UpnpString_cmp(s, copy) == 0, "UpnpString_dup");
  check(UpnpString_set_String(copy, "ABC") == 1 && UpnpString_casecmp(s, copy) == 0,
        "UpnpString_casecmp");
  UpnpString_clear(copy);
  check(UpnpString_get_Length(copy) == 0, "UpnpString_clear");
  UpnpString_delete(copy);
  UpnpString_delete(s);

  ThreadPoolPrintStats(NULL);
  check(UpnpFinish() == UPNP_E_FINISH, "UpnpFinish before UpnpInit");
  check(UpnpGetServerPort() == 0, "UpnpGetServerPort before UpnpInit");
  check(UpnpGetServerIpAddress() == NULL, "UpnpGetServerIpAddress before UpnpInit");

  if (failures == 0) printf("installed library OK\n");
  return failures == 0 ? 0 : 1;
}
