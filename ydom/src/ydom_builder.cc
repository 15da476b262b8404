// ydom_builder.cc - the tree builder's set-up, namespace declarations and
// hand-out.
#include "ydom_builder.h"

namespace ydom {
namespace {

// Parsed nodes take about four times the bytes of their text; a text whose
// nodes would not fit the light chunks of an arena starts on heavy ones.
constexpr size_t kHeavyText = Arena::kLightChunks * kLightChunk / 4;

}  // namespace

// Prepares the scratch arena, region, name table and document node of a parse, and settles who
// owns the region at its end. The inline item methods then add nodes, with Attribute calling
// Namespace for names that begin with "xmlns". Finish succeeds only once the element stack is
// empty, and the flag it sets decides whether the destructor drops one reference or destroys the
// region.
TreeBuilder::TreeBuilder(size_t textLength)
    : frames_(&scratch_), bindings_(&scratch_), decls_(&scratch_) {
  scratch_.StartOn(scratchStart_, sizeof scratchStart_, 1024);
  region_ = RegionCreate(textLength >= kHeavyText ? ChunkKind::kHeavy : ChunkKind::kLight);
  if (region_ == nullptr) throw std::bad_alloc();
  try {
    names_ = new (scratch_.Record(sizeof(Interner))) Interner(&region_->arena, &scratch_);
    doc_ = NewRecord(sizeof(YDOM_Node));
  } catch (...) {
    // The destructor does not run when a constructor throws, so both arenas are given back here.
    RegionDestroy(region_);
    scratch_.Release();
    throw;
  }
  Fill(doc_, kNameDocument, nullptr, YDOM_DOCUMENT_NODE, nullptr, nullptr, nullptr, nullptr,
       nullptr, doc_);
}

TreeBuilder::~TreeBuilder() {
  scratch_.Release();
  if (handedOut_) {
    RegionRelease(region_);
  } else {
    RegionDestroy(region_);
  }
}

int TreeBuilder::Namespace(Frame &top, const char *name, size_t nameLen, const char *value,
                           size_t valueLen, NameEntry **declared) {
  YDOM_Node *el = top.element;
  if (nameLen == 5) {
    // "xmlns": the default namespace of the element and its scope.
    const char *uri = valueLen != 0 ? names_->Intern(value, valueLen)->str : nullptr;
    top.defaultNs = uri;
    // StartElement resolved the element before its attributes were seen, so its namespace is
    // corrected here.
    if (el->prefix == nullptr) el->namespaceURI = const_cast<char *>(uri);
    return YDOM_SUCCESS;
  }
  // Names such as "xmlnsfoo" also get here and stay ordinary attributes.
  if (name[5] != ':') return YDOM_SUCCESS;
  NameEntry *prefix = names_->Intern(name + 6, nameLen - 6);
  const char *uri = names_->Intern(value, valueLen)->str;
  int32_t topIndex = static_cast<int32_t>(frames_.size() - 1);
  int32_t b = prefix->bindTop;
  if (b >= 0 && bindings_[b].frame == topIndex) {
    decls_[bindings_[b].decl].uri = uri;
  } else {
    decls_.push_back({uri});
    // Keeping b as the shadowed binding lets PopFrame restore the outer declaration.
    bindings_.push_back({prefix, b, topIndex, static_cast<int32_t>(decls_.size() - 1)});
    prefix->bindTop = static_cast<int32_t>(bindings_.size() - 1);
  }
  if (el->prefix == prefix->str) el->namespaceURI = const_cast<char *>(uri);
  *declared = prefix;
  return YDOM_SUCCESS;
}

YDOM_Document *TreeBuilder::Finish() {
  if (!frames_.empty()) return nullptr;
  // A document, a root and one text add 3 to the creator's 1; the destructor later drops that one.
  region_->refs += nodes_;
  region_->pristine = true;
  region_->document = doc_;
  region_->arena.Seal();
  handedOut_ = true;
  return reinterpret_cast<YDOM_Document *>(doc_);
}

char *TreeBuilder::ScratchBuffer(size_t n) {
  if (n > bufferSize_) {
    size_t size = bufferSize_ ? bufferSize_ : 256;
    while (size < n) size *= 2;
    // Old contents are not carried over; a first request for 1000 bytes gets 1024.
    buffer_ = scratch_.Bytes(size);
    bufferSize_ = size;
  }
  return buffer_;
}

}  // namespace ydom
