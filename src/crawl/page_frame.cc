#include "crawl/page_frame.h"

#include <new>

namespace {

// Copies the texts behind a new frame, each with its NUL; returns where
// each one begins.
class TextPacker {
 public:
  explicit TextPacker(char* begin) : begin_(begin), at_(begin) {}
  uint16_t Put(const char* text, size_t length) {
    std::memcpy(at_, text, length);
    at_[length] = '\0';
    uint16_t offset = static_cast<uint16_t>(at_ - begin_);
    at_ += length + 1;
    return offset;
  }

 private:
  char* begin_;
  char* at_;
};

}  // namespace

// One allocation with the texts packed behind the frame. Every text is at
// most a URL or a path long, so the offsets fit in 16 bits.
PageFrame* NewFrame(const FrameTexts& texts, PageFrame* enclosing) {
  size_t outputLength = strnlen(texts.outputPath, kPathSize);
  size_t inputLength = strnlen(texts.inputPath, kPathSize);
  size_t tempLength = strnlen(texts.outputTemp, kPathSize);
  size_t linkLength = texts.linkText != nullptr ? strnlen(texts.linkText, kUrlSize) : 0;
  // A nested page whose base URL is the enclosing page's points at that.
  bool ownBase = enclosing == nullptr || std::strcmp(enclosing->baseUrl, texts.baseUrl) != 0;
  size_t baseLength = ownBase ? std::strlen(texts.baseUrl) : 0;
  // The beginning both temporary names share with the output path, up to
  // and with a separator.
  // A page held in memory has no input file: its empty name shares
  // nothing and is not asked.
  bool heldInput = inputLength == 0;
  size_t shared = 0;
  for (size_t i = 0; i < outputLength && (heldInput || i < inputLength) && i < tempLength; ++i) {
    char byte = texts.outputPath[i];
    if ((!heldInput && byte != texts.inputPath[i]) || byte != texts.outputTemp[i]) break;
    if (byte == '/' || byte == '\\') shared = i + 1;
  }
  if (!heldInput) inputLength -= shared;
  tempLength -= shared;
  size_t size = sizeof(PageFrame) + outputLength + 1 + inputLength + 1 + tempLength + 1;
  if (texts.linkText != nullptr) size += linkLength + 1;
  if (ownBase) size += baseLength + 1;
  void* memory = ::operator new(size, std::nothrow);
  if (memory == nullptr) return nullptr;
  PageFrame* frame = new (memory) PageFrame;
  char* packed = reinterpret_cast<char*>(frame + 1);
  TextPacker packer(packed);
  frame->outputPathAt = packer.Put(texts.outputPath, outputLength);
  frame->inputRestAt = packer.Put(texts.inputPath + (heldInput ? 0 : shared), inputLength);
  frame->heldInput = heldInput;
  frame->outputTempRestAt = packer.Put(texts.outputTemp + shared, tempLength);
  frame->sharedLength = static_cast<uint16_t>(shared);
  frame->linkTextAt =
      texts.linkText != nullptr ? packer.Put(texts.linkText, linkLength) : PageFrame::kNoText;
  frame->baseUrl = ownBase ? packed + packer.Put(texts.baseUrl, baseLength) : enclosing->baseUrl;
  frame->inputSize = frame->spillAt = 0;
  frame->written = frame->stretchEnd = frame->listAt = 0;
  frame->pastLink = false;
  frame->enclosing = nullptr;
  frame->depth = 0;
  frame->linkKind = LinkKind::kHref;
  frame->failed = false;
  frame->discardsOutput = false;
  frame->readsList = false;
  return frame;
}

void DeleteFrame(PageFrame* frame) {
  frame->~PageFrame();
  ::operator delete(frame);
}
