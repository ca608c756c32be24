#include "platform/imaging.hpp"

#include <bit>
#include <memory>

#include <pixman.h>
#include <turbojpeg.h>

namespace platform {
namespace {

struct PixmanImageFree {
  void operator()(pixman_image_t* image) const { pixman_image_unref(image); }
};
using PixmanImage = std::unique_ptr<pixman_image_t, PixmanImageFree>;

PixmanImage wrap(const Frame& frame) {
  // pixman only reads the source; the cast is its API's.
  return PixmanImage(pixman_image_create_bits(PIXMAN_x8r8g8b8, frame.width, frame.height,
                                              reinterpret_cast<uint32_t*>(const_cast<std::uint8_t*>(frame.data)),
                                              frame.stride));
}

struct TurboJpegFree {
  void operator()(void* handle) const { tjDestroy(handle); }
};

}  // namespace

Image scale_bilinear(const Frame& source, int width, int height) {
  Image out;
  out.width = width;
  out.height = height;
  out.stride = width * 4;
  out.data.resize(static_cast<size_t>(out.stride) * height);
  PixmanImage src = wrap(source);
  PixmanImage dst = wrap(out.frame());
  pixman_transform_t transform;
  pixman_transform_init_scale(&transform, pixman_double_to_fixed(double(source.width) / width),
                              pixman_double_to_fixed(double(source.height) / height));
  pixman_image_set_transform(src.get(), &transform);
  pixman_image_set_filter(src.get(), PIXMAN_FILTER_BILINEAR, nullptr, 0);
  pixman_image_set_repeat(src.get(), PIXMAN_REPEAT_PAD);
  pixman_image_composite32(PIXMAN_OP_SRC, src.get(), nullptr, dst.get(), 0, 0, 0, 0, 0, 0, width, height);
  return out;
}

pelmo::Result<std::vector<std::uint8_t>> encode_jpeg(const Frame& source, int quality) {
  // One compressor per thread: creating it costs more than a small encode.
  thread_local std::unique_ptr<void, TurboJpegFree> compressor(tjInitCompress());
  if (!compressor) return pelmo::fail(tjGetErrorStr2(nullptr));
  constexpr int pixel_format = std::endian::native == std::endian::little ? TJPF_BGRX : TJPF_XRGB;
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  if (tjCompress2(compressor.get(), source.data, source.width, source.stride, source.height, pixel_format, &jpeg,
                  &size, TJSAMP_420, quality, 0) != 0) {
    std::string reason = tjGetErrorStr2(compressor.get());
    tjFree(jpeg);
    return pelmo::fail(reason);
  }
  std::vector<std::uint8_t> bytes(jpeg, jpeg + size);
  tjFree(jpeg);
  return bytes;
}

}  // namespace platform
