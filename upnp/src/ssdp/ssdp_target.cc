// ssdp_target.cc - classification and splitting of SSDP target values.
#include "ssdp/ssdp_target.h"

#include <cstring>

namespace {

// Copies at most n bytes of src (fewer when src ends first) into a field of
// SSDP_TARGET_FIELD_SIZE bytes, cut to 179 characters, always terminated.
void CopyField(char *field, const char *src, size_t n) {
  const size_t room = SSDP_TARGET_FIELD_SIZE - 1;
  if (n > room) n = room;
  const size_t len = strnlen(src, n);
  memcpy(field, src, len);
  field[len] = '\0';
}

// The value of the form "uuid:schemas-...:device:<type>:<uuid>".
int ParseSchemasForm(const char *value, SsdpTarget *target) {
  const char *device = strstr(value, ":device");
  if (device == nullptr) return -1;
  const char *after_type_colon = strchr(device + 1, ':');
  if (after_type_colon == nullptr) return -1;
  const char *separator = strchr(after_type_colon + 1, ':');
  if (separator == nullptr) return -1;

  const char *uuid = separator + 1;
  const size_t uuid_len = strlen(uuid);
  if (strlen("uuid:") + uuid_len >= SSDP_TARGET_FIELD_SIZE) return -1;

  // The device type runs from the value's first ':' (the one after "uuid")
  // up to the separator; it is written back behind the "urn" it lost.
  const char *first_colon = strchr(value, ':');
  size_t type_len = static_cast<size_t>(separator - first_colon);
  if (type_len > 299) type_len = 299;
  if (strlen("urn") + type_len >= SSDP_TARGET_FIELD_SIZE) return -1;

  memcpy(target->udn, "uuid:", 5);
  memcpy(target->udn + 5, uuid, uuid_len + 1);
  memcpy(target->deviceType, "urn", 3);
  memcpy(target->deviceType + 3, first_colon, type_len);
  target->deviceType[3 + type_len] = '\0';
  return 0;
}

}  // namespace

int SsdpClassifyTarget(const char *value) {
  if (value == nullptr) return TARGET_INVALID;
  if (strstr(value, ":all") != nullptr) return TARGET_ALL;
  if (strstr(value, ":rootdevice") != nullptr) return TARGET_ROOT_DEVICE;
  if (strstr(value, "uuid:") != nullptr) return TARGET_UDN;
  const bool urn = strstr(value, "urn:") != nullptr;
  if (urn && strstr(value, ":device:") != nullptr) return TARGET_DEVICE_TYPE;
  if (urn && strstr(value, ":service:") != nullptr) return TARGET_SERVICE_TYPE;
  return TARGET_INVALID;
}

int SsdpParseUniqueName(const char *value, SsdpTarget *target) {
  if (value == nullptr || target == nullptr) return -1;
  if (strstr(value, "uuid:schemas") != nullptr) return ParseSchemasForm(value, target);

  bool understood = false;
  if (const char *uuid = strstr(value, "uuid")) {
    // The UDN ends at the first "::" behind it; a "::" in front of the UDN
    // does not end it (it would give a negative length).
    const char *end = strstr(uuid, "::");
    CopyField(target->udn, uuid, end ? static_cast<size_t>(end - uuid) : strlen(uuid));
    understood = true;
  }
  const bool has_urn_colon = strstr(value, "urn:") != nullptr;
  if (has_urn_colon && strstr(value, ":service:") != nullptr) {
    const char *urn = strstr(value, "urn");
    CopyField(target->serviceType, urn, strlen(urn));
    understood = true;
  }
  if (has_urn_colon && strstr(value, ":device:") != nullptr) {
    const char *urn = strstr(value, "urn");
    CopyField(target->deviceType, urn, strlen(urn));
    understood = true;
  }
  const char *root = strstr(value, "::upnp:rootdevice");
  if (root != nullptr && root != value) {
    CopyField(target->udn, value, static_cast<size_t>(root - value));
    understood = true;
  }
  return understood ? 0 : -1;
}

int SsdpParseTarget(const char *value, SsdpTarget *target) {
  if (target == nullptr) return -1;
  memset(target, 0, sizeof *target);
  SsdpParseUniqueName(value, target);
  target->targetKind = SsdpClassifyTarget(value);
  return target->targetKind == TARGET_INVALID ? -1 : 0;
}
