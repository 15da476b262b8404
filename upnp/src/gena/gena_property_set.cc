// gena_property_set.cc - the texts of an event: the property set body and
// the NOTIFY header block, built once per event and shared by every
// subscriber's copy; and the variables an event carries, which let a
// dropped event's values travel on in the event after it.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "api/upnpdebug.h"
#include "gena/gena_device.h"

namespace {

// Turns the variables of an event into the XML body and the header block of a NOTIFY, and turns
// arrays or a parsed document into lists of name and value pairs that can be compared, merged and
// written out again. A list reaches the XML through the same builder as plain arrays, so both give
// the same text. No state is shared and no lock is taken. Results are new allocations that pass to
// the caller, and running out of memory yields null or UPNP_E_OUTOF_MEMORY, not an exception.
constexpr char kOpen[] = "<e:propertyset xmlns:e=\"urn:schemas-upnp-org:event-1-0\">\n";
constexpr char kClose[] = "</e:propertyset>\n\n";
constexpr char kPropertyOpen[] = "<e:property>\n";
constexpr char kPropertyClose[] = "</e:property>\n";

constexpr char kContentType[] = "CONTENT-TYPE: text/xml; charset=\"utf-8\"\r\n";
constexpr char kContentLength[] = "CONTENT-LENGTH: ";
constexpr char kLineEnd[] = "\r\n";
constexpr char kNt[] = "NT: upnp:event\r\n";
constexpr char kNts[] = "NTS: upnp:propchange\r\n";

// Copies length bytes and moves the cursor past them. It checks no bound and writes no NUL, so the
// buffer must have been sized beforehand.
void Append(char **cursor, const char *text, size_t length) {
  std::memcpy(*cursor, text, length);
  *cursor += length;
}

}  // namespace

// Works in two passes, one to measure and one to write. Names and values are copied as they stand,
// with no escaping, and a null entry counts as empty. On failure *out stays null.
int GenaBuildPropertySet(const char **names, const char **values, int count, DOMString *out) {
  *out = nullptr;
  size_t size = sizeof kOpen - 1 + sizeof kClose - 1 + 1;
  for (int i = 0; i < count; ++i) {
    const char *name = names[i] != nullptr ? names[i] : "";
    const char *value = values[i] != nullptr ? values[i] : "";
    // Must match what the second loop appends, byte for byte. Name "A" with value "1" gives
    // "<A>1</A>" and a newline: 6 + 1 + 2 = 9 bytes, besides the e:property lines around it.
    size += sizeof kPropertyOpen - 1 + sizeof kPropertyClose - 1 + std::strlen("<></>\n") +
            std::strlen(value) + 2 * std::strlen(name);
  }
  // The zero fill supplies the terminating NUL, which Append never writes.
  char *text = static_cast<char *>(std::calloc(size, 1));
  if (text == nullptr) return UPNP_E_OUTOF_MEMORY;
  char *cursor = text;
  Append(&cursor, kOpen, sizeof kOpen - 1);
  for (int i = 0; i < count; ++i) {
    const char *name = names[i] != nullptr ? names[i] : "";
    const char *value = values[i] != nullptr ? values[i] : "";
    const size_t name_length = std::strlen(name);
    Append(&cursor, kPropertyOpen, sizeof kPropertyOpen - 1);
    Append(&cursor, "<", 1);
    Append(&cursor, name, name_length);
    Append(&cursor, ">", 1);
    Append(&cursor, value, std::strlen(value));
    Append(&cursor, "</", 2);
    Append(&cursor, name, name_length);
    Append(&cursor, ">\n", 2);
    Append(&cursor, kPropertyClose, sizeof kPropertyClose - 1);
  }
  Append(&cursor, kClose, sizeof kClose - 1);
  *out = ydomCloneDOMString(text);
  std::free(text);
  return *out != nullptr ? 0 : UPNP_E_OUTOF_MEMORY;
}

// The block ends after the NTS line without the blank line that closes HTTP headers, so the sender
// has to add that. The caller frees the result with free().
char *AllocGenaHeaders(const char *propertySet) {
  const size_t size = sizeof kContentType - 1 + sizeof kContentLength - 1 + sizeof kLineEnd - 1 +
                      sizeof kNt - 1 + sizeof kNts - 1 + 21;
  char *headers = static_cast<char *>(std::malloc(size));
  if (headers != nullptr) {
    // The announced length is two more than the text's: a 100-character property set gives 102,
    // and the body sent must have exactly that many bytes. The 21 in the size holds the 20 digits
    // of the largest 64-bit number and the NUL.
    const int n = std::snprintf(headers, size, "%s%s%lu%s%s%s", kContentType, kContentLength,
                                static_cast<unsigned long>(std::strlen(propertySet) + 2), kLineEnd,
                                kNt, kNts);
    if (n > 0 && static_cast<size_t>(n) < size) return headers;
    std::free(headers);
  }
  UPNP_LOG(LOG_ALL, MOD_GENA, "AllocGenaHeaders(): Error UPNP_E_OUTOF_MEMORY\n");
  return nullptr;
}

GenaVariables *GenaVariablesFromArrays(const char **names, const char **values, int count) {
  auto *variables = new (std::nothrow) GenaVariables;
  if (variables == nullptr) return nullptr;
  try {
    for (int i = 0; i < count; ++i)
      variables->list.emplace_back(names[i] != nullptr ? names[i] : "",
                                   values[i] != nullptr ? values[i] : "");
  } catch (const std::bad_alloc &) {
    delete variables;
    return nullptr;
  }
  return variables;
}

// Takes each element two levels below the root as a variable, without checking the names of the
// elements in between. A document with no root element gives an empty list, not null.
GenaVariables *GenaVariablesFromDocument(YDOM_Document *doc) {
  auto *variables = new (std::nothrow) GenaVariables;
  if (variables == nullptr) return nullptr;
  YDOM_Node *root = ydomNode_getFirstChild(reinterpret_cast<YDOM_Node *>(doc));
  // Comments or other nodes may stand before the root element.
  while (root != nullptr && ydomNode_getNodeType(root) != YDOM_ELEMENT_NODE)
    root = ydomNode_getNextSibling(root);
  try {
    for (YDOM_Node *property = root != nullptr ? ydomNode_getFirstChild(root) : nullptr;
         property != nullptr; property = ydomNode_getNextSibling(property)) {
      if (ydomNode_getNodeType(property) != YDOM_ELEMENT_NODE) continue;
      for (YDOM_Node *var = ydomNode_getFirstChild(property); var != nullptr;
           var = ydomNode_getNextSibling(var)) {
        if (ydomNode_getNodeType(var) != YDOM_ELEMENT_NODE) continue;
        std::string value;
        // A value may consist of several nodes, so the texts of all children are joined in
        // document order.
        for (YDOM_Node *part = ydomNode_getFirstChild(var); part != nullptr;
             part = ydomNode_getNextSibling(part)) {
          DOMString text = ydomNodetoString(part);
          if (text != nullptr) value += text;
          ydomFreeDOMString(text);
        }
        const char *name = ydomNode_getNodeName(var);
        variables->list.emplace_back(name != nullptr ? name : "", std::move(value));
      }
    }
  } catch (const std::bad_alloc &) {
    delete variables;
    return nullptr;
  }
  return variables;
}

void GenaFreeVariables(GenaVariables *variables) { delete variables; }

// Compares names and ignores values: a newer {A, B} covers an older {A}, but {A} does not cover
// {A, B}. When it holds, dropping the older event loses no variable.
bool GenaVariablesCover(const GenaVariables *newer, const GenaVariables *older) {
  if (older == nullptr || older->list.empty()) return true;
  if (newer == nullptr) return false;
  for (const auto &o : older->list) {
    bool found = false;
    for (const auto &n : newer->list) {
      if (n.first == o.first) {
        found = true;
        break;
      }
    }
    if (!found) return false;
  }
  return true;
}

// Older values go in first and newer ones overwrite them in place: A=1, B=2 merged with B=3, C=4
// gives A=1, B=3, C=4. Neither input is changed, and either may be null.
GenaVariables *GenaMergeVariables(const GenaVariables *older, const GenaVariables *newer) {
  auto *merged = new (std::nothrow) GenaVariables;
  if (merged == nullptr) return nullptr;
  try {
    // Variables are few (those of one service), so a linear search per name
    // costs less than an index.
    auto put = [merged](const std::pair<std::string, std::string> &v) {
      for (auto &m : merged->list) {
        if (m.first == v.first) {
          m.second = v.second;
          return;
        }
      }
      merged->list.push_back(v);
    };
    if (older != nullptr)
      for (const auto &v : older->list) put(v);
    if (newer != nullptr)
      for (const auto &v : newer->list) put(v);
  } catch (const std::bad_alloc &) {
    delete merged;
    return nullptr;
  }
  return merged;
}

int GenaBuildPropertySetOf(const GenaVariables *variables, DOMString *out) {
  *out = nullptr;
  const size_t count = variables != nullptr ? variables->list.size() : 0;
  std::vector<const char *> names;
  std::vector<const char *> values;
  try {
    // Reserving here keeps the push_back calls below, which stand outside the try, from allocating
    // and throwing.
    names.reserve(count);
    values.reserve(count);
  } catch (const std::bad_alloc &) {
    return UPNP_E_OUTOF_MEMORY;
  }
  for (size_t i = 0; i < count; ++i) {
    // These pointers borrow from the list, which must not change until the builder returns.
    names.push_back(variables->list[i].first.c_str());
    values.push_back(variables->list[i].second.c_str());
  }
  return GenaBuildPropertySet(names.data(), values.data(), static_cast<int>(count), out);
}
