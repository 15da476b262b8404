// ydom_parser.cc - the tree builder of the parser and its entry point.
//
// The builder turns the reader's items into nodes of the parse's region,
// keeps the stack of open elements with their namespace declarations, and
// hands the document out only when the whole text was read without fault;
// a failed parse frees everything it made.
#include "ydom_parser_impl.h"

namespace ydom {

std::atomic<unsigned char> gReplacementChar{0};

namespace parser_detail {

// --- the tree builder -----------------------------------------------------------

void Parser::PushBinding(const char *prefix, int32_t frame, int32_t decl) {
  InternHdr *h = HdrOf(prefix);
  bindings_.push_back({h, h->bindTop, frame, decl});
  h->bindTop = static_cast<int32_t>(bindings_.size() - 1);
}

const char *Parser::LookupPrefix(const char *prefix) {
  int32_t b = HdrOf(prefix)->bindTop;
  return b < 0 ? nullptr : decls_[bindings_[b].decl].uri;
}

void Parser::PopFrame() {
  ElementFrame &f = frames_.back();
  while (bindings_.size() > f.bindStart) {
    const Binding &b = bindings_.back();
    b.prefix->bindTop = b.prev;
    bindings_.pop_back();
  }
  decls_.resize(f.declStart);
  frames_.pop_back();
}

int Parser::AddElement(const Item &item) {
  if (rootSeen_ && frames_.empty()) return YDOM_ERR_SYNTAX;
  const char *name = InternOrThrow(item.name, item.nameLen);
  const char *colon =
      static_cast<const char *>(std::memchr(item.name, ':', item.nameLen));
  const char *prefix = nullptr;
  const char *local = name;
  if (colon != nullptr) {
    size_t plen = static_cast<size_t>(colon - item.name);
    prefix = InternOrThrow(item.name, plen);
    local = InternOrThrow(colon + 1, item.nameLen - plen - 1);
  }
  // The namespace in scope from the open elements; declarations of the
  // element's own start tag may still change it (XmlNamespace).
  const char *inheritedDefault =
      frames_.empty() ? nullptr : frames_.back().defaultNs;
  const char *ns = prefix != nullptr ? LookupPrefix(prefix) : inheritedDefault;
  char *mname = const_cast<char *>(name);
  YDOM_Node *e = NewRegionNode(region_, YDOM_ELEMENT_NODE, mname, nullptr);
  if (e == nullptr) throw std::bad_alloc();
  reinterpret_cast<YDOM_Element *>(e)->tagName = mname;
  e->prefix = const_cast<char *>(prefix);
  e->localName = const_cast<char *>(local);
  e->namespaceURI = const_cast<char *>(ns);
  e->ownerDocument = doc_;
  LinkLast(currentNode_, e);
  frames_.push_back(
      {e, name, prefix, ns, inheritedDefault, bindings_.size(), decls_.size()});
  currentNode_ = e;
  rootSeen_ = true;
  lastAttr_ = nullptr;
  attrCount_ = 0;
  if (!attrNames_.empty()) attrNames_.clear();
  return YDOM_SUCCESS;
}

int Parser::AddAttribute(const Item &item) {
  YDOM_Node *owner = currentNode_;
  const char *name = InternOrThrow(item.name, item.nameLen);
  // Names are interned, so equal names are equal pointers.
  constexpr size_t kLinearLimit = 16;
  if (attrCount_ <= kLinearLimit) {
    for (YDOM_Node *a = owner->firstAttribute; a != nullptr; a = a->nextSibling)
      if (a->nodeName == name) return YDOM_ERR_SYNTAX;
    if (attrCount_ == kLinearLimit) {
      for (YDOM_Node *a = owner->firstAttribute; a != nullptr;
           a = a->nextSibling)
        attrNames_.insert(a->nodeName);
    }
  } else if (attrNames_.count(name) != 0) {
    return YDOM_ERR_SYNTAX;
  }
  char *value = RegionStrdup(region_, item.value ? item.value : "",
                             item.value ? item.valueLen : 0);
  if (value == nullptr) throw std::bad_alloc();
  YDOM_Node *a = NewRegionNode(region_, YDOM_ATTRIBUTE_NODE,
                               const_cast<char *>(name), value);
  if (a == nullptr) throw std::bad_alloc();
  if (item.nameLen >= 6 && std::memcmp(item.name, "xmlns:", 6) == 0) {
    a->prefix = const_cast<char *>(InternOrThrow("xmlns", 5));
    a->localName =
        const_cast<char *>(InternOrThrow(item.name + 6, item.nameLen - 6));
  }
  a->ownerDocument = doc_;
  reinterpret_cast<YDOM_Attr *>(a)->ownerElement =
      reinterpret_cast<YDOM_Element *>(owner);
  a->previousSibling = lastAttr_;
  if (lastAttr_ != nullptr) {
    lastAttr_->nextSibling = a;
  } else {
    owner->firstAttribute = a;
  }
  lastAttr_ = a;
  if (attrCount_ >= kLinearLimit) attrNames_.insert(name);
  ++attrCount_;
  return YDOM_SUCCESS;
}

int Parser::EndElement(const Item &item) {
  if (frames_.empty()) return YDOM_ERR_SYNTAX;
  const ElementFrame &top = frames_.back();
  if (HdrOf(top.name)->len != item.nameLen ||
      std::memcmp(top.name, item.name, item.nameLen) != 0)
    return YDOM_ERR_SYNTAX;
  YDOM_Node *e = top.element;
  PopFrame();
  if (currentNode_ != e) return YDOM_ERR_SYNTAX;
  currentNode_ = e->parentNode;
  return YDOM_SUCCESS;
}

int Parser::AddCharacterNode(const Item &item) {
  if (currentNode_->nodeType != YDOM_ELEMENT_NODE)
    return YDOM_ERR_HIERARCHY_REQUEST;
  char *value = RegionStrdup(region_, item.value, item.valueLen);
  if (value == nullptr) throw std::bad_alloc();
  bool text = item.kind == ITEM_TEXT;
  YDOM_Node *n =
      NewRegionNode(region_, text ? YDOM_TEXT_NODE : YDOM_CDATA_SECTION_NODE,
                    text ? kNameText : kNameCdata, value);
  if (n == nullptr) throw std::bad_alloc();
  n->ownerDocument = doc_;
  LinkLast(currentNode_, n);
  return YDOM_SUCCESS;
}

int Parser::Run(YDOM_Document **out) {
  size_t len = static_cast<size_t>(end_ - text_);
  // Parsed nodes take about four times the bytes of their text.
  region_ = RegionCreate(len * 4 + 1024);
  if (region_ == nullptr) return YDOM_ERR_NO_MEMORY;
  interner_ = new Interner(region_);
  doc_ = NewRegionNode(region_, YDOM_DOCUMENT_NODE, kNameDocument, nullptr);
  if (doc_ == nullptr) return YDOM_ERR_NO_MEMORY;
  doc_->ownerDocument = doc_;
  currentNode_ = doc_;
  int rc = SkipProlog();
  while (rc == YDOM_SUCCESS) {
    Item item;
    bool end = false;
    int step = GetNextNode(&item, &end);
    if (step != YDOM_SUCCESS) {
      if (end) {
        rc = frames_.empty() ? YDOM_END_OF_INPUT : YDOM_ERR_SYNTAX;
      } else {
        rc = YDOM_ERR_FAILED;
      }
      break;
    }
    if (end) {
      if (item.kind == ITEM_ELEMENT_END) rc = EndElement(item);
      state_ = PARSER_IN_CONTENT;
      continue;
    }
    switch (item.kind) {
      case ITEM_ELEMENT:
        rc = AddElement(item);
        break;
      case ITEM_ATTRIBUTE:
        rc = AddAttribute(item);
        break;
      case ITEM_TEXT:
      case ITEM_CDATA:
        rc = AddCharacterNode(item);
        break;
      default:
        break;
    }
  }
  if (rc == YDOM_END_OF_INPUT) {
    region_->pristine = true;
    region_->document = doc_;
    *out = reinterpret_cast<YDOM_Document *>(doc_);
    doc_ = nullptr;
    return YDOM_SUCCESS;
  }
  return rc;
}

}  // namespace parser_detail

using parser_detail::Parser;

int ParseText(const char *text, size_t len, YDOM_Document **doc) {
  try {
    Parser parser(text, len);
    YDOM_Document *d = nullptr;
    int rc = parser.Run(&d);
    if (rc == YDOM_SUCCESS) *doc = d;
    return rc;
  } catch (const std::bad_alloc &) {
    return YDOM_ERR_NO_MEMORY;
  }
}

}  // namespace ydom
