// json_fields.h - JSON objects that several commands print alike.
#ifndef KORVANE_CLI_JSON_FIELDS_H
#define KORVANE_CLI_JSON_FIELDS_H

#include "description.h"
#include "output.h"

namespace korvane_cli {

// {"kind":"service","udn":...,"service_type","service_id","scpd_url",
// "control_url","event_url"} for a service of the device udn.
Json ServiceJson(const std::string &udn, const ServiceEntry &service);

}  // namespace korvane_cli

#endif  // KORVANE_CLI_JSON_FIELDS_H
