#include "platform/imaging.hpp"

#include <pixman.h>
#include <png.h>
#include <turbojpeg.h>

#include <bit>
#include <cstdint>
#include <memory>

namespace platform {
namespace {

struct PixmanImageFree {
  void operator()(pixman_image_t* image) const { pixman_image_unref(image); }
};
using PixmanImage = std::unique_ptr<pixman_image_t, PixmanImageFree>;

struct TurboJpegFree {
  void operator()(void* handle) const { tjDestroy(handle); }
};

}  // namespace

std::optional<Image> to_x8r8g8b8(const RawPixels& pixels) {
  struct Layout {
    int bits_per_pixel;
    unsigned long red, green, blue;
    pixman_format_code_t format;
  };
  static constexpr Layout layouts[] = {
      {32, 0x3ff00000, 0xffc00, 0x3ff, PIXMAN_x2r10g10b10},
      {32, 0x3ff, 0xffc00, 0x3ff00000, PIXMAN_x2b10g10r10},
      {32, 0xff, 0xff00, 0xff0000, PIXMAN_x8b8g8r8},
      {24, 0xff0000, 0xff00, 0xff, PIXMAN_r8g8b8},
      {24, 0xff, 0xff00, 0xff0000, PIXMAN_b8g8r8},
      {16, 0xf800, 0x7e0, 0x1f, PIXMAN_r5g6b5},
      {16, 0x1f, 0x7e0, 0xf800, PIXMAN_b5g6r5},
      {16, 0x7c00, 0x3e0, 0x1f, PIXMAN_x1r5g5b5},
  };
  const Layout* layout = nullptr;
  for (const Layout& l : layouts)
    if (l.bits_per_pixel == pixels.bits_per_pixel && l.red == pixels.red_mask && l.green == pixels.green_mask &&
        l.blue == pixels.blue_mask)
      layout = &l;
  // pixman reads whole 32-bit words: rows must start on one.
  if (!layout || pixels.width <= 0 || pixels.height <= 0 || pixels.stride % 4 != 0 ||
      reinterpret_cast<std::uintptr_t>(pixels.data) % 4 != 0)
    return std::nullopt;
  Image out;
  out.width = pixels.width;
  out.height = pixels.height;
  out.stride = pixels.width * 4;
  out.data.resize(static_cast<size_t>(out.stride) * out.height);
  // pixman only reads the source; the cast is its API's.
  PixmanImage source(pixman_image_create_bits(layout->format, pixels.width, pixels.height,
                                              reinterpret_cast<uint32_t*>(const_cast<std::uint8_t*>(pixels.data)),
                                              pixels.stride));
  PixmanImage target(pixman_image_create_bits(PIXMAN_x8r8g8b8, out.width, out.height,
                                              reinterpret_cast<uint32_t*>(out.data.data()), out.stride));
  if (!source || !target) return std::nullopt;
  pixman_image_composite32(PIXMAN_OP_SRC, source.get(), nullptr, target.get(), 0, 0, 0, 0, 0, 0, out.width, out.height);
  return out;
}

pelmo::Result<Image> decode_png(std::span<const std::uint8_t> bytes, int max_side) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) return pelmo::fail(png.message);
  if (png.width == 0 || png.height == 0 || png.width > static_cast<png_uint_32>(max_side) ||
      png.height > static_cast<png_uint_32>(max_side)) {
    png_image_free(&png);
    return pelmo::fail("image too large");
  }
  // Both read as 0xAARRGGBB in native order; the alpha byte is the frame's padding.
  png.format = std::endian::native == std::endian::little ? PNG_FORMAT_BGRA : PNG_FORMAT_ARGB;
  Image out;
  out.width = static_cast<int>(png.width);
  out.height = static_cast<int>(png.height);
  out.stride = out.width * 4;
  out.data.resize(static_cast<size_t>(out.stride) * out.height);
  if (!png_image_finish_read(&png, nullptr, out.data.data(), out.stride, nullptr)) {
    std::string reason = png.message;
    png_image_free(&png);
    return pelmo::fail(reason);
  }
  return out;
}

pelmo::Result<Image> decode_jpeg(std::span<const std::uint8_t> bytes, int min_width, int max_side) {
  thread_local std::unique_ptr<void, TurboJpegFree> decompressor(tjInitDecompress());
  if (!decompressor) return pelmo::fail(tjGetErrorStr2(nullptr));
  int width = 0, height = 0, subsampling = 0, colorspace = 0;
  if (tjDecompressHeader3(decompressor.get(), bytes.data(), bytes.size(), &width, &height, &subsampling, &colorspace) !=
      0)
    return pelmo::fail(tjGetErrorStr2(decompressor.get()));
  if (width <= 0 || height <= 0 || width > max_side || height > max_side) return pelmo::fail("image too large");
  Image out;
  out.width = width;
  out.height = height;
  int count = 0;
  const tjscalingfactor* factors = tjGetScalingFactors(&count);
  for (int i = 0; factors && i < count; ++i) {
    int scaled = TJSCALED(width, factors[i]);
    if (scaled >= min_width && scaled < out.width) {
      out.width = scaled;
      out.height = TJSCALED(height, factors[i]);
    }
  }
  out.stride = out.width * 4;
  out.data.resize(static_cast<size_t>(out.stride) * out.height);
  constexpr int pixel_format = std::endian::native == std::endian::little ? TJPF_BGRX : TJPF_XRGB;
  if (tjDecompress2(decompressor.get(), bytes.data(), bytes.size(), out.data.data(), out.width, out.stride, out.height,
                    pixel_format, 0) != 0)
    return pelmo::fail(tjGetErrorStr2(decompressor.get()));
  return out;
}

pelmo::Result<std::vector<std::uint8_t>> encode_jpeg(const Frame& source, int quality) {
  // One compressor per thread: creating it costs more than a small encode.
  thread_local std::unique_ptr<void, TurboJpegFree> compressor(tjInitCompress());
  if (!compressor) return pelmo::fail(tjGetErrorStr2(nullptr));
  constexpr int pixel_format = std::endian::native == std::endian::little ? TJPF_BGRX : TJPF_XRGB;
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  if (tjCompress2(compressor.get(), source.data, source.width, source.stride, source.height, pixel_format, &jpeg, &size,
                  TJSAMP_420, quality, 0) != 0) {
    std::string reason = tjGetErrorStr2(compressor.get());
    tjFree(jpeg);
    return pelmo::fail(reason);
  }
  std::vector<std::uint8_t> bytes(jpeg, jpeg + size);
  tjFree(jpeg);
  return bytes;
}

}  // namespace platform
