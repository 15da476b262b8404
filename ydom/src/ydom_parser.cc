// ydom_parser.cc - the driver of the step-by-step reader, and the entry
// point of the parser.
//
// A parse runs the fast reader first.  When it meets anything it does not
// take (a fault, a replaced character, a rare construct), everything it
// built is dropped and the step-by-step reader parses the text again from
// the start: that one decides the result code and writes the report lines.
//
// Line ends are read as XML reads them: before either reader sees the text,
// a carriage return and line feed pair, and a carriage return alone, become
// one line feed (so the raw bytes mean what they mean to every other XML
// parser; a carriage return is kept only when written as a reference).
#include <cstring>
#include <new>
#include <string>

#include "ydom_parser_impl.h"

namespace ydom {

std::atomic<unsigned char> gReplacementChar{0};

namespace parser_detail {

int Parser::Run(YDOM_Document **out) {
  int rc = scan::SkipProlog(cur_, end_);
  while (rc == YDOM_SUCCESS) {
    Item item;
    bool end = false;
    int step = GetNextNode(&item, &end);
    if (step != YDOM_SUCCESS) {
      if (end) {
        rc = builder_->Depth() == 0 ? YDOM_END_OF_INPUT : YDOM_ERR_SYNTAX;
      } else {
        rc = YDOM_ERR_FAILED;
      }
      break;
    }
    if (end) {
      if (item.kind == ITEM_ELEMENT_END) rc = builder_->EndElement(item.name, item.nameLen);
      state_ = PARSER_IN_CONTENT;
      continue;
    }
    switch (item.kind) {
      case ITEM_ELEMENT:
        rc = builder_->StartElement(item.name, item.nameLen);
        break;
      case ITEM_ATTRIBUTE:
        rc = builder_->Attribute(item.name, item.nameLen, item.value, item.valueLen);
        break;
      case ITEM_TEXT:
      case ITEM_CDATA:
        rc = builder_->CharacterData(item.value, item.valueLen, item.kind == ITEM_CDATA);
        break;
      default:
        break;
    }
  }
  if (rc == YDOM_END_OF_INPUT) {
    *out = builder_->Finish();
    return YDOM_SUCCESS;
  }
  return rc;
}

}  // namespace parser_detail

namespace {

// The fast reader's parse: true when it decided (*rc is YDOM_SUCCESS with
// the document in *doc, or YDOM_ERR_NO_MEMORY), false when it declined.
bool FastAttempt(const char *text, size_t len, YDOM_Document **doc, int *rc) {
  try {
    TreeBuilder builder(len);
    YDOM_Document *d = nullptr;
    if (!FastParse(text, len, &builder, &d)) return false;
    *doc = d;
    *rc = YDOM_SUCCESS;
  } catch (const std::bad_alloc &) {
    *rc = YDOM_ERR_NO_MEMORY;
  }
  return true;
}

// The text with its line ends made line feeds: text itself when it holds
// no carriage return, else a copy kept in *copy.  Throws std::bad_alloc.
const char *NormaliseLineEnds(const char *text, size_t *len, std::string *copy) {
  const char *end = text + *len;
  const char *cr = static_cast<const char *>(std::memchr(text, '\r', *len));
  if (cr == nullptr) return text;
  copy->reserve(*len);
  const char *p = text;
  while (cr != nullptr) {
    copy->append(p, static_cast<size_t>(cr - p));
    copy->push_back('\n');
    p = cr + 1;
    if (p < end && *p == '\n') ++p;
    cr = static_cast<const char *>(std::memchr(p, '\r', static_cast<size_t>(end - p)));
  }
  copy->append(p, static_cast<size_t>(end - p));
  *len = copy->size();
  return copy->c_str();
}

int StepByStep(const char *text, size_t len, YDOM_Document **doc) {
  try {
    TreeBuilder builder(len);
    parser_detail::Parser parser(text, len, &builder);
    YDOM_Document *d = nullptr;
    int rc = parser.Run(&d);
    if (rc == YDOM_SUCCESS) *doc = d;
    return rc;
  } catch (const std::bad_alloc &) {
    return YDOM_ERR_NO_MEMORY;
  }
}

}  // namespace

int ParseTextStepByStep(const char *text, size_t len, YDOM_Document **doc) {
  try {
    std::string copy;
    text = NormaliseLineEnds(text, &len, &copy);
    return StepByStep(text, len, doc);
  } catch (const std::bad_alloc &) {
    return YDOM_ERR_NO_MEMORY;
  }
}

int ParseTextFast(const char *text, size_t len, YDOM_Document **doc) {
  int rc = YDOM_ERR_FAILED;
  try {
    std::string copy;
    text = NormaliseLineEnds(text, &len, &copy);
    FastAttempt(text, len, doc, &rc);
  } catch (const std::bad_alloc &) {
    rc = YDOM_ERR_NO_MEMORY;
  }
  return rc;
}

int ParseText(const char *text, size_t len, YDOM_Document **doc) {
  try {
    std::string copy;
    text = NormaliseLineEnds(text, &len, &copy);
    int rc = YDOM_SUCCESS;
    if (FastAttempt(text, len, doc, &rc)) return rc;
    return StepByStep(text, len, doc);
  } catch (const std::bad_alloc &) {
    return YDOM_ERR_NO_MEMORY;
  }
}

}  // namespace ydom
