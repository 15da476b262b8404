// interface_layout.cc - compile-time checks of the records that cross the
// library's C interface.
//
// Applications are compiled against upnp.h and read these records field by
// field, so their layout is part of the interface: any change of order,
// type or size breaks every program built earlier.  The offsets below are
// those of the natural alignment of an LP64 platform; on other data models
// only the field sizes and the order are checked.
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>

#include "upnp.h"

namespace {

// Checks at compile time that the records shared with applications keep their sizes, field order
// and offsets, and generates no run-time work. FieldSize deduces a member's type from a pointer to
// it, so a size can be asked for without an object, and an array member yields its full byte
// count. The size and order checks hold on any data model, while the exact offsets are compiled
// only for LP64. A failing assertion stops the build and names the field or record that moved.
template <typename T, typename F>
constexpr std::size_t FieldSize(F T::*) {
  return sizeof(F);
}

// The socket addresses embedded in the records count on this size: in ActionRequestRecord the
// address starts at 968 and the record ends at 968 + 128 = 1096.
static_assert(sizeof(sockaddr_storage) == 128, "socket address storage is 128 bytes");
// Checks the constant and the type separately, since code may size a buffer by either one.
static_assert(UPNP_SID_SIZE == 44 && sizeof(Upnp_SID) == 44, "SID buffers hold 44 bytes");
static_assert(FieldSize(&DiscoveryRecord::DeviceUdn) == 180, "discovery texts hold 180 bytes");
static_assert(FieldSize(&ActionRequestRecord::ErrorDescription) == 180,
              "error texts hold 180 bytes");
static_assert(FieldSize(&ActionRequestRecord::RequestedAction) == 256,
              "request names hold 256 bytes");
static_assert(FieldSize(&ActionCompleteRecord::CtrlUrl) == 256, "completion URLs hold 256 bytes");
static_assert(FieldSize(&EventSubscribeRecord::PublisherUrl) == 256,
              "publisher URLs hold 256 bytes");
static_assert(FieldSize(&EventRecord::Sid) == 44, "event SIDs hold 44 bytes");
// On some 32-bit platforms the width of a file offset depends on build settings, so this catches a
// build whose setting would shift the fields that follow.
static_assert(FieldSize(&WebFileInfo::file_length) == 8, "file lengths are 64-bit file offsets");
static_assert(FieldSize(&WebFileInfo::last_modified) == 8, "modification times are 64-bit");

// Field order holds on every data model.
static_assert(offsetof(ActionRequestRecord, ActionRequest) <
                      offsetof(ActionRequestRecord, ActionResult) &&
                  offsetof(ActionRequestRecord, ActionResult) <
                      offsetof(ActionRequestRecord, ControlPointAddress),
              "ActionRequestRecord order");
// The order differs from ActionRequestRecord: here the address comes before the pointer, there it
// follows both pointers.
static_assert(offsetof(StateVarRequestRecord, ControlPointAddress) <
                  offsetof(StateVarRequestRecord, CurrentVal),
              "StateVarRequestRecord order");
static_assert(offsetof(SubscriptionRequestRecord, UDN) < offsetof(SubscriptionRequestRecord, Sid),
              "SubscriptionRequestRecord order");

#if defined(__LP64__) || defined(_LP64)
// Each offset is the previous one plus that field's size: 4 + 180 = 184, then 256 bytes each for
// three names gives 440, 696 and 952. As 952 is a multiple of 8, the pointers follow without
// padding.
static_assert(offsetof(ActionRequestRecord, ErrCode) == 0, "ActionRequestRecord.ErrCode");
static_assert(offsetof(ActionRequestRecord, ErrorDescription) == 4,
              "ActionRequestRecord.ErrorDescription");
static_assert(offsetof(ActionRequestRecord, RequestedAction) == 184,
              "ActionRequestRecord.RequestedAction");
static_assert(offsetof(ActionRequestRecord, DeviceUdn) == 440, "ActionRequestRecord.DeviceUdn");
static_assert(offsetof(ActionRequestRecord, ServiceIdentifier) == 696,
              "ActionRequestRecord.ServiceIdentifier");
static_assert(offsetof(ActionRequestRecord, ActionRequest) == 952,
              "ActionRequestRecord.ActionRequest");
static_assert(offsetof(ActionRequestRecord, ActionResult) == 960,
              "ActionRequestRecord.ActionResult");
static_assert(offsetof(ActionRequestRecord, ControlPointAddress) == 968,
              "ActionRequestRecord.ControlPointAddress");
// The total size also catches a field appended at the end, which no offset check would notice.
static_assert(sizeof(ActionRequestRecord) == 1096, "size of ActionRequestRecord");
// Shares its offsets with ActionRequestRecord up to 952, where the 128-byte address comes
// directly, which puts CurrentVal at 952 + 128 = 1080.
static_assert(offsetof(StateVarRequestRecord, ErrCode) == 0, "StateVarRequestRecord.ErrCode");
static_assert(offsetof(StateVarRequestRecord, ErrorDescription) == 4,
              "StateVarRequestRecord.ErrorDescription");
static_assert(offsetof(StateVarRequestRecord, DeviceUdn) == 184, "StateVarRequestRecord.DeviceUdn");
static_assert(offsetof(StateVarRequestRecord, ServiceIdentifier) == 440,
              "StateVarRequestRecord.ServiceIdentifier");
static_assert(offsetof(StateVarRequestRecord, StateVarName) == 696,
              "StateVarRequestRecord.StateVarName");
static_assert(offsetof(StateVarRequestRecord, ControlPointAddress) == 952,
              "StateVarRequestRecord.ControlPointAddress");
static_assert(offsetof(StateVarRequestRecord, CurrentVal) == 1080,
              "StateVarRequestRecord.CurrentVal");
static_assert(sizeof(StateVarRequestRecord) == 1088, "size of StateVarRequestRecord");
static_assert(offsetof(ActionCompleteRecord, ErrCode) == 0, "ActionCompleteRecord.ErrCode");
static_assert(offsetof(ActionCompleteRecord, CtrlUrl) == 4, "ActionCompleteRecord.CtrlUrl");
// The URL ends at 4 + 256 = 260, and 4 bytes of padding bring the first pointer to the next
// multiple of 8.
static_assert(offsetof(ActionCompleteRecord, ActionRequest) == 264,
              "ActionCompleteRecord.ActionRequest");
static_assert(offsetof(ActionCompleteRecord, ActionResult) == 272,
              "ActionCompleteRecord.ActionResult");
static_assert(sizeof(ActionCompleteRecord) == 280, "size of ActionCompleteRecord");
static_assert(offsetof(StateVarCompleteRecord, ErrCode) == 0, "StateVarCompleteRecord.ErrCode");
static_assert(offsetof(StateVarCompleteRecord, CtrlUrl) == 4, "StateVarCompleteRecord.CtrlUrl");
// A character array needs no alignment, so the name starts right at 260, where
// ActionCompleteRecord has padding. It ends at 516, and the padding before the pointer at 520
// comes there instead.
static_assert(offsetof(StateVarCompleteRecord, StateVarName) == 260,
              "StateVarCompleteRecord.StateVarName");
static_assert(offsetof(StateVarCompleteRecord, CurrentVal) == 520,
              "StateVarCompleteRecord.CurrentVal");
static_assert(sizeof(StateVarCompleteRecord) == 528, "size of StateVarCompleteRecord");
static_assert(offsetof(DiscoveryRecord, ErrCode) == 0, "DiscoveryRecord.ErrCode");
static_assert(offsetof(DiscoveryRecord, MaxAge) == 4, "DiscoveryRecord.MaxAge");
// Eight texts of 180 bytes follow the two ints, so text number n, counted from 0, starts at 8 +
// 180 * n: Location, number 4, is at 728.
static_assert(offsetof(DiscoveryRecord, DeviceUdn) == 8, "DiscoveryRecord.DeviceUdn");
static_assert(offsetof(DiscoveryRecord, DeviceType) == 188, "DiscoveryRecord.DeviceType");
static_assert(offsetof(DiscoveryRecord, ServiceType) == 368, "DiscoveryRecord.ServiceType");
static_assert(offsetof(DiscoveryRecord, ServiceVersion) == 548, "DiscoveryRecord.ServiceVersion");
static_assert(offsetof(DiscoveryRecord, Location) == 728, "DiscoveryRecord.Location");
static_assert(offsetof(DiscoveryRecord, Server) == 908, "DiscoveryRecord.Server");
static_assert(offsetof(DiscoveryRecord, Date) == 1088, "DiscoveryRecord.Date");
static_assert(offsetof(DiscoveryRecord, Ext) == 1268, "DiscoveryRecord.Ext");
// 8 + 8 * 180 = 1448 is already a multiple of 8, so the address follows the last text without a
// gap.
static_assert(offsetof(DiscoveryRecord, SourceAddress) == 1448, "DiscoveryRecord.SourceAddress");
static_assert(sizeof(DiscoveryRecord) == 1576, "size of DiscoveryRecord");
static_assert(offsetof(SubscriptionRequestRecord, ServiceId) == 0,
              "SubscriptionRequestRecord.ServiceId");
static_assert(offsetof(SubscriptionRequestRecord, UDN) == 8, "SubscriptionRequestRecord.UDN");
static_assert(offsetof(SubscriptionRequestRecord, Sid) == 16, "SubscriptionRequestRecord.Sid");
// The SID ends at 16 + 44 = 60; the two pointers give the record an alignment of 8, which rounds
// its size up to 64.
static_assert(sizeof(SubscriptionRequestRecord) == 64, "size of SubscriptionRequestRecord");
static_assert(offsetof(EventRecord, Sid) == 0, "EventRecord.Sid");
// The 44-byte SID is a multiple of 4, so the int follows it directly and ends at 48, ready for the
// pointer.
static_assert(offsetof(EventRecord, Seq) == 44, "EventRecord.Seq");
static_assert(offsetof(EventRecord, PropertySet) == 48, "EventRecord.PropertySet");
static_assert(sizeof(EventRecord) == 56, "size of EventRecord");
static_assert(offsetof(EventSubscribeRecord, Sid) == 0, "EventSubscribeRecord.Sid");
static_assert(offsetof(EventSubscribeRecord, ErrCode) == 44, "EventSubscribeRecord.ErrCode");
static_assert(offsetof(EventSubscribeRecord, PublisherUrl) == 48,
              "EventSubscribeRecord.PublisherUrl");
static_assert(offsetof(EventSubscribeRecord, TimeOut) == 304, "EventSubscribeRecord.TimeOut");
// 304 + 4 = 308 is not rounded up to a multiple of 8, which shows that no field needs more than
// 4-byte alignment. Adding a pointer or a 64-bit field would change that.
static_assert(sizeof(EventSubscribeRecord) == 308, "size of EventSubscribeRecord");
static_assert(offsetof(WebFileInfo, file_length) == 0, "WebFileInfo.file_length");
static_assert(offsetof(WebFileInfo, last_modified) == 8, "WebFileInfo.last_modified");
static_assert(offsetof(WebFileInfo, is_directory) == 16, "WebFileInfo.is_directory");
// The two flags take 4 bytes each and together fill the 8 bytes before the pointer at 24.
static_assert(offsetof(WebFileInfo, is_readable) == 20, "WebFileInfo.is_readable");
static_assert(offsetof(WebFileInfo, content_type) == 24, "WebFileInfo.content_type");
static_assert(sizeof(WebFileInfo) == 32, "size of WebFileInfo");
// Six function pointers of 8 bytes each. Swapping two of them would still leave the size at 48, so
// only the offset checks reveal that an application's callback would land in the wrong slot.
static_assert(offsetof(VirtualDirCallbacks, get_info) == 0, "VirtualDirCallbacks.get_info");
static_assert(offsetof(VirtualDirCallbacks, open) == 8, "VirtualDirCallbacks.open");
static_assert(offsetof(VirtualDirCallbacks, read) == 16, "VirtualDirCallbacks.read");
static_assert(offsetof(VirtualDirCallbacks, write) == 24, "VirtualDirCallbacks.write");
static_assert(offsetof(VirtualDirCallbacks, seek) == 32, "VirtualDirCallbacks.seek");
static_assert(offsetof(VirtualDirCallbacks, close) == 40, "VirtualDirCallbacks.close");
static_assert(sizeof(VirtualDirCallbacks) == 48, "size of VirtualDirCallbacks");
#endif  // LP64

}  // namespace
