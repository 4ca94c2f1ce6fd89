#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>

#include <jpeglib.h>

#include "console_art.h"

namespace {

uint32_t Le32(const unsigned char* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t{p[3]} << 24); }
uint16_t Le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

struct JpegFailure {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
};

void JpegFail(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<JpegFailure*>(cinfo->err)->jump, 1); }

struct Decoded {
  bool ok = false;
  unsigned width = 0, height = 0;
  int components = 0;
  bool coloured = false;  // some pixel whose channels differ
};

Decoded DecodeJpeg(const unsigned char* data, std::size_t size) {
  Decoded d;
  jpeg_decompress_struct cinfo;
  JpegFailure err;
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = JpegFail;
  // Plain C flow: nothing with a destructor is set up between setjmp and longjmp.
  static unsigned char row[1024 * 3];
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return Decoded{};
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
  jpeg_read_header(&cinfo, TRUE);
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  d.width = cinfo.output_width;
  d.height = cinfo.output_height;
  d.components = cinfo.num_components;
  if (cinfo.output_width > 1024) {
    jpeg_destroy_decompress(&cinfo);
    return Decoded{};
  }
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW p = row;
    jpeg_read_scanlines(&cinfo, &p, 1);
    for (std::size_t x = 0; x < std::size_t{cinfo.output_width} * 3; x += 3)
      if (row[x] != row[x + 1] || row[x + 1] != row[x + 2]) d.coloured = true;
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  d.ok = true;
  return d;
}

TEST(ConsoleArt, BannerJpegIsAColourPictureOf150By67) {
  Decoded d = DecodeJpeg(console_art::kBannerJpeg, console_art::kBannerJpegSize);
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.width, 150u);
  EXPECT_EQ(d.height, 67u);
  EXPECT_EQ(d.components, 3);
  EXPECT_TRUE(d.coloured);
}

TEST(ConsoleArt, BannerBmpIsAnUncompressed24BitBitmapOf208By69) {
  const unsigned char* b = console_art::kBannerBmp;
  const std::size_t size = console_art::kBannerBmpSize;
  ASSERT_GE(size, 54u);
  EXPECT_EQ(b[0], 'B');
  EXPECT_EQ(b[1], 'M');
  EXPECT_EQ(Le32(b + 2), size);
  EXPECT_GE(Le32(b + 14), 40u);
  EXPECT_EQ(static_cast<int32_t>(Le32(b + 18)), 208);
  EXPECT_EQ(static_cast<int32_t>(Le32(b + 22)), 69);  // positive: rows from the bottom
  EXPECT_EQ(Le16(b + 26), 1);
  EXPECT_EQ(Le16(b + 28), 24);
  EXPECT_EQ(Le32(b + 30), 0u);
  const std::size_t stride = (208 * 3 + 3) & ~std::size_t{3};
  EXPECT_GE(size, Le32(b + 10) + stride * 69);
}

// Each icon picture: header with doubled height, 16-entry palette, 4-bit colour rows, 1-bit mask rows.
TEST(ConsoleArt, MainIconHolds32And16PixelPicturesOf16ColoursWithMasks) {
  const unsigned char* ico = console_art::kMainIcon;
  const std::size_t size = console_art::kMainIconSize;
  ASSERT_GE(size, 6u + 2 * 16);
  EXPECT_EQ(Le16(ico), 0);
  EXPECT_EQ(Le16(ico + 2), 1);
  ASSERT_EQ(Le16(ico + 4), 2);

  const unsigned sizes[] = {32, 16};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(sizes[i]);
    const unsigned n = sizes[i];
    const unsigned char* e = ico + 6 + 16 * i;
    EXPECT_EQ(e[0], n);
    EXPECT_EQ(e[1], n);
    EXPECT_EQ(e[2], 16);
    EXPECT_EQ(Le16(e + 4), 1);
    EXPECT_EQ(Le16(e + 6), 4);
    const uint32_t bytes = Le32(e + 8), offset = Le32(e + 12);
    ASSERT_LE(uint64_t{offset} + bytes, size);

    const unsigned char* h = ico + offset;
    const std::size_t xorStride = ((n * 4 + 31) / 32) * 4, andStride = ((n + 31) / 32) * 4;
    EXPECT_EQ(Le32(h), 40u);
    EXPECT_EQ(Le32(h + 4), n);
    EXPECT_EQ(Le32(h + 8), 2 * n);
    EXPECT_EQ(Le16(h + 12), 1);
    EXPECT_EQ(Le16(h + 14), 4);
    EXPECT_EQ(Le32(h + 16), 0u);
    ASSERT_EQ(bytes, 40 + 16 * 4 + (xorStride + andStride) * n);

    const unsigned char* mask = h + 40 + 16 * 4 + xorStride * n;
    unsigned clear = 0, set = 0;
    for (unsigned y = 0; y < n; ++y)
      for (unsigned x = 0; x < n; ++x) (mask[y * andStride + x / 8] & (0x80 >> (x % 8)) ? set : clear)++;
    EXPECT_GT(clear, n * n / 2) << "most of the picture is drawn";
    EXPECT_GT(set, 0u) << "the corners show through";
  }
}

}  // namespace
