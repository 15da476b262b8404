// web_mime.cc - the extension table and its lookup.
#include "genlib/net/http/web_mime.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "ydom.h"

namespace {

// Maps a file name to a content type by a binary search over a constant table of extensions.
// MimeTypeOfName sets the fallback type first and overwrites it only on a match, so its out
// pointers are set on every path. ContentTypeFromName calls it and joins the two parts into one
// heap string that the caller releases. Nothing here changes after start-up, so the lookup needs
// no lock; the one thing to keep right when editing is the order of the rows.
struct MimeEntry {
  const char *extension;
  const char *type;
  const char *subtype;
};

constexpr char kAudio[] = "audio";
constexpr char kVideo[] = "video";
constexpr char kImage[] = "image";
constexpr char kApplication[] = "application";
constexpr char kText[] = "text";

// Sorted by extension in ASCII order (all lower case), for binary search.
constexpr MimeEntry kMimeTable[] = {
    {"aif", kAudio, "aiff"},
    {"aifc", kAudio, "aiff"},
    {"aiff", kAudio, "aiff"},
    {"asf", kVideo, "x-ms-asf"},
    {"asx", kVideo, "x-ms-asf"},
    {"au", kAudio, "basic"},
    {"avi", kVideo, "msvideo"},
    {"bmp", kImage, "bmp"},
    {"css", kText, "css"},
    {"dcr", kApplication, "x-director"},
    {"dib", kImage, "bmp"},
    {"dir", kApplication, "x-director"},
    {"dxr", kApplication, "x-director"},
    {"gif", kImage, "gif"},
    {"hta", kText, "hta"},
    {"htm", kText, "html"},
    {"html", kText, "html"},
    {"jar", kApplication, "java-archive"},
    {"jfif", kImage, "pjpeg"},
    {"jpe", kImage, "jpeg"},
    {"jpeg", kImage, "jpeg"},
    {"jpg", kImage, "jpeg"},
    {"js", kApplication, "x-javascript"},
    {"kar", kAudio, "midi"},
    {"m3u", kAudio, "mpegurl"},
    {"mid", kAudio, "midi"},
    {"midi", kAudio, "midi"},
    {"mov", kVideo, "quicktime"},
    {"mp2v", kVideo, "x-mpeg2"},
    {"mp3", kAudio, "mpeg"},
    {"mpe", kVideo, "mpeg"},
    {"mpeg", kVideo, "mpeg"},
    {"mpg", kVideo, "mpeg"},
    {"mpv", kVideo, "mpeg"},
    {"mpv2", kVideo, "x-mpeg2"},
    {"pdf", kApplication, "pdf"},
    {"pjp", kImage, "jpeg"},
    {"pjpeg", kImage, "jpeg"},
    {"plg", kText, "html"},
    {"pls", kAudio, "scpls"},
    {"png", kImage, "png"},
    {"qt", kVideo, "quicktime"},
    {"ram", kAudio, "x-pn-realaudio"},
    {"rmi", kAudio, "mid"},
    {"rmm", kAudio, "x-pn-realaudio"},
    {"rtf", kApplication, "rtf"},
    {"shtml", kText, "html"},
    {"smf", kAudio, "midi"},
    {"snd", kAudio, "basic"},
    {"spl", kApplication, "futuresplash"},
    {"ssm", kApplication, "streamingmedia"},
    {"swf", kApplication, "x-shockwave-flash"},
    {"tar", kApplication, "tar"},
    {"tcl", kApplication, "x-tcl"},
    {"text", kText, "plain"},
    {"tif", kImage, "tiff"},
    {"tiff", kImage, "tiff"},
    {"txt", kText, "plain"},
    {"ulw", kAudio, "basic"},
    {"wav", kAudio, "wav"},
    {"wax", kAudio, "x-ms-wax"},
    {"wm", kVideo, "x-ms-wm"},
    {"wma", kAudio, "x-ms-wma"},
    {"wmv", kVideo, "x-ms-wmv"},
    {"wvx", kVideo, "x-ms-wvx"},
    {"xbm", kImage, "x-xbitmap"},
    {"xml", kText, "xml"},
    {"xsl", kText, "xml"},
    {"z", kApplication, "x-compress"},
    {"zip", kApplication, "zip"},
};

// Catches a row added or dropped without updating the count; it does not check the order, which
// the search relies on.
static_assert(sizeof(kMimeTable) / sizeof(kMimeTable[0]) == 70, "70 extensions");

}  // namespace

void MimeTypeOfName(const char *name, const char **type, const char **subtype) {
  *type = kApplication;
  *subtype = "octet-stream";
  if (name == nullptr) return;
  // The last dot of the whole name counts, even one in a directory: "/v1.0/readme" yields
  // "0/readme", which matches no row and keeps the fallback.
  const char *dot = strrchr(name, '.');
  if (dot == nullptr) return;
  const char *ext = dot + 1;
  int lo = 0;
  int hi = static_cast<int>(sizeof(kMimeTable) / sizeof(kMimeTable[0])) - 1;
  // For "a.GIF" the probes are rows 34 (mpv2), 16 (html), 7 (bmp), 11 (dir) and 13 (gif). An
  // unknown extension ends the loop with lo above hi.
  while (lo <= hi) {
    const int mid = lo + (hi - lo) / 2;
    // Ignoring case agrees with the table's order because its extensions are all lower case. A
    // name ending in "." gives an empty extension, which sorts before every row and finds nothing.
    const int cmp = strcasecmp(ext, kMimeTable[mid].extension);
    if (cmp == 0) {
      *type = kMimeTable[mid].type;
      *subtype = kMimeTable[mid].subtype;
      return;
    }
    if (cmp < 0) {
      hi = mid - 1;
    } else {
      lo = mid + 1;
    }
  }
}

char *ContentTypeFromName(const char *name) {
  const char *type;
  const char *subtype;
  MimeTypeOfName(name, &type, &subtype);
  // The longest result, "application/x-shockwave-flash", takes 29 characters plus the NUL; a
  // longer table entry must still fit, or snprintf cuts it.
  char text[64];
  snprintf(text, sizeof(text), "%s/%s", type, subtype);
  return ydomCloneDOMString(text);
}
