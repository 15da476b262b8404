// json_fields.cc - JSON objects shared by commands.
#include "json_fields.h"

namespace korvane_cli {

// Fills one JSON object from a service entry, copying strings unchanged; invalid UTF-8 is replaced
// only when Output::Object dumps it.
Json ServiceJson(const std::string &udn, const ServiceEntry &service) {
  Json o;
  o["kind"] = "service";
  o["udn"] = udn;
  o["service_type"] = service.service_type;
  o["service_id"] = service.service_id;
  o["scpd_url"] = service.scpd_url;
  o["control_url"] = service.control_url;
  o["event_url"] = service.event_url;
  return o;
}

}  // namespace korvane_cli
