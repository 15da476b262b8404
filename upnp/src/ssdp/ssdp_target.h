// ssdp_target.h - classification and splitting of SSDP target values.
//
// The NT, ST and USN headers of SSDP messages carry search targets and
// unique service names.  Both the device side (answering searches) and the
// control point side (reading advertisements and replies) read them through
// these three parsers.  They are pure functions of their input: no locks, no
// allocation, safe from any thread.
#ifndef KORVANE_SSDP_SSDP_TARGET_H
#define KORVANE_SSDP_SSDP_TARGET_H

#include <cstdint>

// Kinds of target, tested in this order by SsdpClassifyTarget.
enum SsdpTargetKind {
  TARGET_INVALID = -1,      // none of the tests below matched
  TARGET_ALL = 0,           // contains ":all"
  TARGET_ROOT_DEVICE = 1,   // contains ":rootdevice"
  TARGET_UDN = 2,           // contains "uuid:"
  TARGET_DEVICE_TYPE = 3,   // contains "urn:" and ":device:"
  TARGET_SERVICE_TYPE = 4,  // contains "urn:" and ":service:"
};

// Size of each text field of SsdpTarget; texts hold at most 179 characters.
constexpr int SSDP_TARGET_FIELD_SIZE = 180;

// The parts of one NT, ST or USN value.  A caller-owned value record; zero it
// before use (SsdpParseTarget does so itself).  Every text field is always
// NUL-terminated, empty when the part was not found.
struct SsdpTarget {
  int32_t targetKind;                        // an SsdpTargetKind
  char udn[SSDP_TARGET_FIELD_SIZE];          // "uuid:..." of the device
  char deviceType[SSDP_TARGET_FIELD_SIZE];   // "urn:...:device:..."
  char serviceType[SSDP_TARGET_FIELD_SIZE];  // "urn:...:service:..."
};

// Returns the kind of value: the first kind of SsdpTargetKind whose
// case-sensitive substring test succeeds anywhere in value, TARGET_INVALID
// when none does (and for a null value).
int SsdpClassifyTarget(const char *value);

// Fills udn, deviceType and serviceType of target with the parts found in
// value, each cut to 179 characters; fields of parts not found are left as
// they were.  Returns 0 when at least one part was found, else -1.  The form
// "uuid:schemas-...:device:<type>:<uuid>" is read as a device type followed
// by the UUID; a part of that form too long for its field gives -1.
int SsdpParseUniqueName(const char *value, SsdpTarget *target);

// Zeroes target, fills it with SsdpParseUniqueName (whose result is not
// used) and sets targetKind with SsdpClassifyTarget.  Returns 0 when the kind
// is not TARGET_INVALID, else -1.
int SsdpParseTarget(const char *value, SsdpTarget *target);

#endif  // KORVANE_SSDP_SSDP_TARGET_H
