/*
 * Builds small JPEG and BMP files in memory, loads them through TJPEGImage and TBitmap, and checks
 * the size and pixels or the EInvalidGraphic raised for bad input. Since the bytes are made here,
 * the expected colours are known in advance. The last test sends the same kinds of bytes through a
 * form resource and looks at the QLabel behind the TImage.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QPixmap>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

#include "vcl.h"
#include "vcl/testing.h"

namespace vt = vcl::testing;

namespace {

// A 24x16 picture: left half red, right half blue.
std::vector<unsigned char> MakeJpeg(int width = 24, int height = 16) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  // The library allocates the buffer and may replace it while it grows, so out and size hold their
  // final values after jpeg_finish_compress. The caller owns the buffer and releases it with free.
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = width;
  c.image_height = height;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  // The defaults depend on in_color_space, so that is set first; the quality comes after, since
  // the defaults would overwrite it.
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 95, TRUE);
  jpeg_start_compress(&c, TRUE);
  std::vector<unsigned char> row(width * 3);
  // One row serves for the whole picture because all lines are alike. With width 24, x 0 to 11 is
  // red and 12 to 23 is blue.
  for (int x = 0; x < width; ++x) {
    bool left = x < width / 2;
    row[x * 3 + 0] = left ? 255 : 0;
    row[x * 3 + 1] = 0;
    row[x * 3 + 2] = left ? 0 : 255;
  }
  while (c.next_scanline < c.image_height) {
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  std::vector<unsigned char> bytes(out, out + size);
  jpeg_destroy_compress(&c);
  free(out);
  return bytes;
}

// A 3x2 24-bit bitmap, stored bottom-up with rows padded to 4 bytes.
std::vector<unsigned char> MakeBmp() {
  // Three pixels take 9 bytes, padded to 12, so the file is 54 + 2 * 12 = 78 bytes long.
  const int w = 3, h = 2, stride = 12;
  std::vector<unsigned char> b(54 + stride * h, 0);
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
  };
  b[0] = 'B';
  b[1] = 'M';
  put32(2, static_cast<uint32_t>(b.size()));
  put32(10, 54);
  put32(14, 40);
  put32(18, w);
  put32(22, h);
  b[26] = 1;
  b[28] = 24;
  // Bottom row (y = 1): white, black, green. Top row (y = 0): red, green, blue.
  const unsigned char bottom[] = {255, 255, 255, 0, 0, 0, 0, 255, 0};
  const unsigned char top[] = {0, 0, 255, 0, 255, 0, 255, 0, 0};
  std::copy(std::begin(bottom), std::end(bottom), b.begin() + 54);
  std::copy(std::begin(top), std::end(top), b.begin() + 54 + stride);
  return b;
}

bool Near(TColor c, unsigned r, unsigned g, unsigned b) {
  // JPEG is lossy, so a channel may be off by up to 39. The smaller value is taken from the larger
  // because an unsigned difference would wrap around.
  auto close = [](unsigned a, unsigned e) { return (a > e ? a - e : e - a) < 40; };
  return close(c & 0xFF, r) && close((c >> 8) & 0xFF, g) && close((c >> 16) & 0xFF, b);
}

}  // namespace

TEST(Jpeg, DecodesAPictureMadeByTheLibrary) {
  auto bytes = MakeJpeg();
  TJPEGImage img;
  img.LoadFromData(bytes.data(), bytes.size());
  EXPECT_EQ(img.Width.get(), 24);
  EXPECT_EQ(img.Height.get(), 16);
  EXPECT_TRUE(Near(img.Pixel(2, 2), 255, 0, 0));
  EXPECT_TRUE(Near(img.Pixel(21, 13), 0, 0, 255));
}

TEST(Jpeg, DamagedDataRaisesInsteadOfEndingTheProgram) {
  auto bytes = MakeJpeg();
  TJPEGImage img;
  // Twenty bytes keep a valid start of file but end before any picture data.
  std::vector<unsigned char> cut(bytes.begin(), bytes.begin() + 20);
  EXPECT_THROW(img.LoadFromData(cut.data(), cut.size()), EInvalidGraphic);
  const unsigned char junk[] = "not a jpeg at all";
  EXPECT_THROW(img.LoadFromData(junk, sizeof junk), EInvalidGraphic);
  EXPECT_THROW(img.LoadFromData(nullptr, 0), EInvalidGraphic);
}

TEST(Bitmap, Reads24BitRowsBottomUp) {
  auto bytes = MakeBmp();
  TBitmap bmp;
  bmp.LoadFromData(bytes.data(), bytes.size());
  EXPECT_EQ(bmp.Width.get(), 3);
  EXPECT_EQ(bmp.Height.get(), 2);
  EXPECT_EQ(bmp.Pixel(0, 0), RGB(255, 0, 0));
  EXPECT_EQ(bmp.Pixel(1, 0), RGB(0, 255, 0));
  EXPECT_EQ(bmp.Pixel(2, 0), RGB(0, 0, 255));
  EXPECT_EQ(bmp.Pixel(0, 1), RGB(255, 255, 255));
  EXPECT_EQ(bmp.Pixel(2, 1), RGB(0, 255, 0));
}

TEST(Bitmap, RefusesTruncatedOrOtherDepths) {
  auto bytes = MakeBmp();
  TBitmap bmp;
  // The missing byte is padding after the last pixel, so a file with all its pixels present must
  // still be refused.
  std::vector<unsigned char> cut(bytes.begin(), bytes.end() - 1);
  EXPECT_THROW(bmp.LoadFromData(cut.data(), cut.size()), EInvalidGraphic);
  auto eight = bytes;
  eight[28] = 8;
  EXPECT_THROW(bmp.LoadFromData(eight.data(), eight.size()), EInvalidGraphic);
  auto huge = bytes;
  // Byte 21 is the top byte of the little-endian width, which becomes 0x7F000003; three times that
  // no longer fits in 32 bits.
  huge[21] = 0x7F;  // width far beyond the data
  EXPECT_THROW(bmp.LoadFromData(huge.data(), huge.size()), EInvalidGraphic);
}

TEST(ImageControl, PictureFromTheFormIsDrawnUnscaled) {
  vt::Session session;
  // Static storage keeps the bytes in place for as long as the resource below points at them.
  static const auto jpeg = MakeJpeg(150, 67);
  static const auto bmp = MakeBmp();
  const ResourceObject res = {
      "fmMain", "TForm", {{"ClientWidth", 488}, {"ClientHeight", 228}},
      {{"Panel3", "TPanel", {{"Align", "alTop"}, {"Height", 73}},
        {{"Image2", "TImage",
          {{"Left", 3}, {"Top", 3}, {"Width", 169}, {"Height", 70},
           {"Picture.Data", PictureData{"TJPEGImage", jpeg.data(), jpeg.size()}}},
          {}},
         {"Image1", "TImage",
          {{"Left", 277}, {"Top", 4}, {"Width", 211}, {"Height", 70},
           {"Picture.Data", PictureData{"TBitmap", bmp.data(), bmp.size()}}},
          {}}}}}};
  TForm form(nullptr, res);
  auto* image2 = form.Field<TImage>("Image2");
  ASSERT_NE(image2->Picture->Graphic.get(), nullptr);
  EXPECT_EQ(image2->Picture->Graphic.get()->Width.get(), 150);
  auto* label = static_cast<QLabel*>(image2->Widget());
  EXPECT_EQ(label->pixmap().size(), QSize(150, 67));
  EXPECT_FALSE(label->hasScaledContents());
  EXPECT_EQ(label->alignment(), Qt::AlignLeft | Qt::AlignTop);
  EXPECT_EQ(image2->Width.get(), 169);
  EXPECT_EQ(form.Field<TImage>("Image1")->Picture->Graphic.get()->Height.get(), 2);
}
