// Weak stand-ins for the compressed image's out-of-line members, which the
// model's Stroke needs at link time. The paint tests never make a compressed
// image; the real definitions, once linked in, take precedence.
#include "utils/CompressedImage.h"

namespace zt {
__attribute__((weak)) CompressedImage::~CompressedImage() = default;
__attribute__((weak)) std::unique_ptr<CompressedImage> CompressedImage::clone() const {
  return nullptr;
}
}  // namespace zt
