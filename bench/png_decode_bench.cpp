// Decoding a PNG to BGRA: the program's decoder (Leptonica) against libpng's simplified reader
// and, when it is installed, libspng, best of ten runs each; one JSON line a picture.
// Usage: png_decode_bench PICTURE.png...
#include <png.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#ifdef OTTER_HAVE_SPNG
#include <spng.h>
#endif

#include "platform/text/image_decoder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

template <typename Decode>
double bestMilliseconds(Decode decode) {
  double best = 1e9;
  for (int round = 0; round < 10; ++round) {
    const auto started = std::chrono::steady_clock::now();
    decode();
    best = std::min(
        best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
                  .count());
  }
  return best;
}

void leptonica(const Bytes& bytes) {
  if (!otter::platform::decodeImageData(bytes)) throw std::runtime_error("leptonica failed");
}

void libpng(const Bytes& bytes) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()))
    throw std::runtime_error("libpng failed");
  image.format = PNG_FORMAT_BGRA;
  Bytes out(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.data(), 0, nullptr))
    throw std::runtime_error("libpng failed");
}

#ifdef OTTER_HAVE_SPNG
void libspng(const Bytes& bytes) {
  std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> context(spng_ctx_new(0), spng_ctx_free);
  std::size_t size = 0;
  if (spng_set_png_buffer(context.get(), bytes.data(), bytes.size()) != 0 ||
      spng_decoded_image_size(context.get(), SPNG_FMT_RGBA8, &size) != 0)
    throw std::runtime_error("libspng failed");
  Bytes out(size);
  if (spng_decode_image(context.get(), out.data(), size, SPNG_FMT_RGBA8, 0) != 0)
    throw std::runtime_error("libspng failed");
  for (std::size_t i = 0; i + 3 < size; i += 4) std::swap(out[i], out[i + 2]);  // to BGRA
}
#endif

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    const Bytes bytes((std::istreambuf_iterator<char>(in)), {});
    std::string line =
        "{\"picture\":\"" + std::string(argv[i]) + "\",\"bytes\":" + std::to_string(bytes.size());
    line += ",\"leptonicaMs\":" + std::to_string(bestMilliseconds([&] { leptonica(bytes); }));
    line += ",\"libpngMs\":" + std::to_string(bestMilliseconds([&] { libpng(bytes); }));
#ifdef OTTER_HAVE_SPNG
    line += ",\"libspngMs\":" + std::to_string(bestMilliseconds([&] { libspng(bytes); }));
#endif
    std::printf("%s}\n", line.c_str());
  }
}
