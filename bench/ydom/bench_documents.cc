// bench_documents.cc - generated benchmark documents.
#include "bench_documents.h"

#include <cstdio>

// Builds XML text by appending fixed fragments and snprintf-formatted entries to a std::string,
// which is returned by value. The device description has a fixed shape and is indented, so a
// parser also meets whitespace between its elements; the two DIDL-Lite builders write no line
// breaks and grow with their argument, one by item count and the other by target size in bytes.
// Values are derived from loop counters alone, so the same argument gives the same bytes on each
// run. Text goes in unescaped by code, which is why ampersands and quotes in the literals are
// already written as entities.
std::string MakeDeviceDescription() {
  std::string d =
      "<?xml version=\"1.0\"?>\n"
      "<root xmlns=\"urn:schemas-upnp-org:device-1-0\" "
      "xmlns:dlna=\"urn:schemas-dlna-org:device-1-0\">\n"
      "  <specVersion>\n    <major>1</major>\n    <minor>0</minor>\n"
      "  </specVersion>\n"
      "  <URLBase>http://192.168.1.10:49152/</URLBase>\n"
      "  <device>\n"
      "    <deviceType>urn:schemas-upnp-org:device:MediaServer:1</deviceType>\n"
      "    <friendlyName>Living Room &amp; Kitchen Media</friendlyName>\n"
      "    <manufacturer>Korvane</manufacturer>\n"
      "    <manufacturerURL>http://www.example.com/</manufacturerURL>\n"
      "    <modelDescription>UPnP/AV 1.0 Compliant Media Server"
      "</modelDescription>\n"
      "    <modelName>Korvane Media Server</modelName>\n"
      "    <modelNumber>1.6.17</modelNumber>\n"
      "    <modelURL>http://www.example.com/server</modelURL>\n"
      "    <serialNumber>00000001</serialNumber>\n"
      "    <UDN>uuid:4d696e69-444c-164e-9d41-b827eb96c6c2</UDN>\n"
      "    <dlna:X_DLNADOC>DMS-1.50</dlna:X_DLNADOC>\n"
      "    <presentationURL>/</presentationURL>\n"
      "    <iconList>\n";
  const char *mimes[] = {"image/png", "image/jpeg"};
  const int sizes[] = {48, 120, 240};
  for (const char *mime : mimes) {
    // Two types times three sizes give six icons.
    for (int s : sizes) {
      char icon[400];
      // mime + 6 skips "image/", leaving the subtype as file extension: size 48 gives
      // /icons/sm48.png for the first type and /icons/sm48.jpeg for the second.
      std::snprintf(icon, sizeof icon,
                    "      <icon>\n        <mimetype>%s</mimetype>\n"
                    "        <width>%d</width>\n        <height>%d</height>\n"
                    "        <depth>24</depth>\n"
                    "        <url>/icons/sm%d.%s</url>\n      </icon>\n",
                    mime, s, s, s, mime + 6);
      d += icon;
    }
  }
  d += "    </iconList>\n    <serviceList>\n";
  const char *services[] = {"ContentDirectory", "ConnectionManager", "X_MS_MediaReceiverRegistrar"};
  for (const char *svc : services) {
    char s[700];
    // The one name fills all five %s places, so the ids and URLs of a service stay distinct from
    // those of the others: ContentDirectory gets /ContentDirectory.xml, /ctl/ContentDirectory and
    // /evt/ContentDirectory. A new place in the format needs another svc argument.
    std::snprintf(s, sizeof s,
                  "      <service>\n"
                  "        <serviceType>urn:schemas-upnp-org:service:%s:1</serviceType>\n"
                  "        <serviceId>urn:upnp-org:serviceId:%s</serviceId>\n"
                  "        <SCPDURL>/%s.xml</SCPDURL>\n"
                  "        <controlURL>/ctl/%s</controlURL>\n"
                  "        <eventSubURL>/evt/%s</eventSubURL>\n"
                  "      </service>\n",
                  svc, svc, svc, svc, svc);
    d += s;
  }
  d += "    </serviceList>\n    <deviceList>\n";
  // The index keeps the embedded devices apart in name, UDN, service id and URLs; i = 1 gives
  // "Lamp 1", a UDN ending in c6c1 and /lamp1/ctl. It supplies the last of the twelve digits in
  // the UDN's final group, so it has to remain a single digit for the UUID to keep its form.
  for (int i = 0; i < 2; ++i) {
    char s[900];
    std::snprintf(s, sizeof s,
                  "      <device>\n"
                  "        <deviceType>urn:schemas-upnp-org:device:BinaryLight:1"
                  "</deviceType>\n"
                  "        <friendlyName>Lamp %d</friendlyName>\n"
                  "        <manufacturer>Korvane</manufacturer>\n"
                  "        <modelName>Lamp</modelName>\n"
                  "        <UDN>uuid:5d696e69-444c-164e-9d41-b827eb96c6c%d</UDN>\n"
                  "        <serviceList>\n          <service>\n"
                  "            <serviceType>urn:schemas-upnp-org:service:SwitchPower:1"
                  "</serviceType>\n"
                  "            <serviceId>urn:upnp-org:serviceId:SwitchPower.%d"
                  "</serviceId>\n"
                  "            <SCPDURL>/lamp%d/switch.xml</SCPDURL>\n"
                  "            <controlURL>/lamp%d/ctl</controlURL>\n"
                  "            <eventSubURL>/lamp%d/evt</eventSubURL>\n"
                  "          </service>\n        </serviceList>\n      </device>\n",
                  i, i, i, i, i, i);
    d += s;
  }
  d += "    </deviceList>\n  </device>\n</root>\n";
  return d;
}

// Zero items gives just the empty DIDL-Lite element. A negative count must not be passed: the cast
// to size_t below would turn it into a huge reservation, which std::string refuses by throwing.
std::string MakeDidlLite(int items) {
  std::string d =
      "<DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\" "
      "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
      "xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\" "
      "xmlns:dlna=\"urn:schemas-dlna-org:metadata-1-0/\">";
  // Reserving about 530 bytes per item up front spares repeated reallocation while appending. It
  // is only an estimate, and the string still grows if the items turn out longer.
  d.reserve(static_cast<size_t>(items) * 530 + 512);
  for (int i = 0; i < items; ++i) {
    char item[1200];
    // Titles and ids are unique, while artists repeat after 500 items and albums after 50. Item
    // 575 has artist 75, album 25, size 4000575 and duration 0:04:35.000, since 575 % 60 is 35;
    // the remainder keeps the seconds field below 60.
    std::snprintf(item, sizeof item,
                  "<item id=\"64$1$%d\" parentID=\"64$1\" restricted=\"1\">"
                  "<dc:title>Track %d &amp; Friends &#8211; Live</dc:title>"
                  "<upnp:artist role=\"Performer\">Artist %d</upnp:artist>"
                  "<upnp:album>Album %d</upnp:album>"
                  "<upnp:albumArtURI dlna:profileID=\"JPEG_TN\">"
                  "http://192.168.1.10:8200/AlbumArt/%d-1.jpg</upnp:albumArtURI>"
                  "<res size=\"%d\" duration=\"0:04:%02d.000\" "
                  "protocolInfo=\"http-get:*:audio/mpeg:DLNA.ORG_PN=MP3;DLNA.ORG_OP=01\">"
                  "http://192.168.1.10:8200/MediaItems/%d.mp3</res>"
                  "<upnp:class>object.item.audioItem.musicTrack</upnp:class></item>",
                  i, i, i % 500, i % 50, i, 4000000 + i, i % 60, i);
    d += item;
  }
  d += "</DIDL-Lite>";
  return d;
}

// The result is at least bytes - 1 long and overshoots by less than one item, because items are
// added whole. When bytes is too small for even the head and tail, those two are returned without
// items, so the result can then be longer than asked.
std::string MakeCompactDidl(size_t bytes) {
  static const char kHead[] =
      "<DIDL-Lite xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
      "xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\" "
      "xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\" "
      "xmlns:dlna=\"urn:schemas-dlna-org:metadata-1-0/\">";
  static const char kTail[] = "</DIDL-Lite>";
  static const char *const kGenres[] = {"Rock",      "Jazz",    "Pop &amp; Dance",
                                        "Classical", "Hip-Hop", "Folk"};
  std::string d;
  // The extra 2048 covers the last item running past the target, so the loop appends without
  // reallocating.
  d.reserve(bytes + 2048);
  d += kHead;
  char item[2048];
  // sizeof kTail is 13, the 12 characters of the closing tag and its terminating NUL, so room for
  // the tail is counted before another item is started.
  for (unsigned i = 0; d.size() + sizeof kTail < bytes; ++i) {
    // Twelve tracks make an album. For i = 25, album is 2 and track is 2, so the id is 64$2$19 (25
    // in hexadecimal) under parent 64$2, with the third genre and the date 1992-03-04.
    unsigned album = i / 12;
    unsigned track = i % 12 + 1;
    // The remainders keep fields in range: months 1 to 12, days 2 to 24, seconds below 60, sizes
    // from 3000000 to 11999999. For i = 25 the size is 3000000 + 197975 = 3197975, the duration
    // 0:02:25.000 and the bitrate 192000. At large i the unsigned product i * 7919 wraps, which is
    // well defined and leaves the size in the same range.
    int n = std::snprintf(item, sizeof item,
                          "<item id=\"64$%X$%X\" parentID=\"64$%X\" restricted=\"1\">"
                          "<dc:title>Track %u of &quot;Album %u&quot; &#8211; Live &amp; "
                          "Unplugged</dc:title>"
                          "<upnp:class>object.item.audioItem.musicTrack</upnp:class>"
                          "<dc:creator>Artist %u &amp; The Band</dc:creator>"
                          "<upnp:artist>Artist %u &amp; The Band</upnp:artist>"
                          "<upnp:album>Album %u</upnp:album>"
                          "<upnp:genre>%s</upnp:genre>"
                          "<upnp:originalTrackNumber>%u</upnp:originalTrackNumber>"
                          "<dc:date>%u-%02u-%02u</dc:date>"
                          "<res size=\"%u\" duration=\"0:%02u:%02u.000\" bitrate=\"%u\" "
                          "sampleFrequency=\"44100\" nrAudioChannels=\"2\" "
                          "protocolInfo=\"http-get:*:audio/mpeg:DLNA.ORG_PN=MP3;"
                          "DLNA.ORG_OP=01;DLNA.ORG_CI=0;"
                          "DLNA.ORG_FLAGS=01700000000000000000000000000000\">"
                          "http://192.168.1.10:8200/MediaItems/%u.mp3</res>"
                          "<upnp:albumArtURI dlna:profileID=\"JPEG_TN\">"
                          "http://192.168.1.10:8200/AlbumArt/%u-%u.jpg</upnp:albumArtURI>"
                          "</item>",
                          album, i, album, track, album, album % 400, album % 400, album,
                          kGenres[album % 6], track, 1990 + album % 30, album % 12 + 1, track * 2,
                          3000000 + i * 7919 % 9000000, 2 + i % 5, i % 60, 128000 + (i % 3) * 64000,
                          i, album, i);
    // snprintf returns the length of the full text even when it had to cut it, so an item has to
    // stay shorter than the 2048-byte buffer; check this when extending the format.
    d.append(item, static_cast<size_t>(n));
  }
  d += kTail;
  return d;
}
