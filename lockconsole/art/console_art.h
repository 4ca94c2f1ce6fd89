#pragma once

#include <cstddef>

// The console's pictures, as the bytes of their files (drawn by make_art.py).
namespace console_art {

extern const unsigned char kBannerJpeg[];  // colour JPEG, 150 x 67
extern const std::size_t kBannerJpegSize;
extern const unsigned char kBannerBmp[];  // 24-bit BMP, 208 x 69
extern const std::size_t kBannerBmpSize;
extern const unsigned char kMainIcon[];  // .ico: 32 x 32 and 16 x 16 pictures of 16 colours
extern const std::size_t kMainIconSize;

}  // namespace console_art
