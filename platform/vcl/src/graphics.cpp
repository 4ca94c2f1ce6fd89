/*
 * Decodes bitmap and JPEG data into one common form: rows from top to bottom, three bytes per
 * pixel in the order red, green, blue, without padding. TPicture picks the decoder by class name,
 * and each decoder checks the data and hands the finished pixels to SetPixels. Pixel and ToImage
 * read only that common form. Bad data raises EInvalidGraphic before the stored picture is
 * changed.
 */
#include "vcl/graphics.h"

#include <QImage>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <limits>

#include <jpeglib.h>

#include "vcl/sysutils.h"

namespace vcl {

namespace {
// Far above any picture a form holds; keeps a damaged header from asking for gigabytes.
constexpr uint64_t kMaxPixels = 64ull * 1024 * 1024;

// Reads the low byte first: 36 00 00 00 in hex gives 54. The top byte is cast to unsigned because
// shifting it as an int could reach the sign bit.
uint32_t Le32(const unsigned char* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }
uint16_t Le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
}  // namespace

// The vector must hold exactly width * height * 3 bytes; this is not checked, and Pixel and
// ToImage index by it.
void TGraphic::SetPixels(int width, int height, std::vector<uint8_t> rgb) {
  width_ = width;
  height_ = height;
  rgb_ = std::move(rgb);
}

TColor TGraphic::Pixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
  // With a width of 10, the pixel at x 2, y 1 starts at byte (1 * 10 + 2) * 3 = 36.
  const uint8_t* p = &rgb_[(static_cast<size_t>(y) * width_ + x) * 3];
  return RGB(p[0], p[1], p[2]);
}

// Copied row by row because QImage aligns its lines to four bytes, while the stored rows have no
// padding.
QImage TGraphic::ToImage() const {
  QImage img(width_, height_, QImage::Format_RGB888);
  for (int y = 0; y < height_; ++y)
    std::memcpy(img.scanLine(y), &rgb_[static_cast<size_t>(y) * width_ * 3], static_cast<size_t>(width_) * 3);
  return img;
}

void TBitmap::LoadFromData(const unsigned char* data, size_t size) {
  // The toolkit reads the file; the depth is the bitmap header's bit count.
  if (!data || size < 54 || data[0] != 'B' || data[1] != 'M') throw EInvalidGraphic("Bitmap image is not valid");
  if (Le16(data + 28) != 24 || Le32(data + 30) != 0) throw EInvalidGraphic("Only 24-bit uncompressed bitmaps are supported");
  QImage image;
  // The toolkit takes the length as an int, so a larger size is refused before the cast could cut
  // it.
  if (size > static_cast<size_t>(std::numeric_limits<int>::max()) ||
      !image.loadFromData(data, static_cast<int>(size), "BMP") || image.isNull())
    throw EInvalidGraphic("Bitmap image is not valid");
  if (static_cast<uint64_t>(image.width()) * static_cast<uint64_t>(image.height()) > kMaxPixels)
    throw EInvalidGraphic("Bitmap image is not valid");
  // Every row the header promises must lie in the file; the toolkit would fill a short one.
  uint64_t stride = (static_cast<uint64_t>(image.width()) * 3 + 3) & ~3ull;
  // Rows in the file are padded to four bytes: 5 pixels take 15 bytes, stored as 16. Two such rows
  // after an offset of 54 need a file of 86 bytes. The offset is compared with the size first, so
  // the subtraction cannot wrap around.
  if (Le32(data + 10) > size || stride * static_cast<uint64_t>(image.height()) > size - Le32(data + 10))
    throw EInvalidGraphic("Bitmap image is not valid");
  image = image.convertToFormat(QImage::Format_RGB888);
  int width = image.width(), height = image.height();
  std::vector<uint8_t> rgb(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
  for (int y = 0; y < height; ++y)
    std::memcpy(&rgb[static_cast<size_t>(y) * width * 3], image.constScanLine(y), static_cast<size_t>(width) * 3);
  SetPixels(width, height, std::move(rgb));
}

namespace {

// pub must stay the first member: libjpeg knows only its address, and JpegErrorExit casts that
// back to the whole struct.
struct JpegError {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

// libjpeg does not expect this call to return. The message is written first, as it needs the state
// that the code after the jump destroys.
void JpegErrorExit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<JpegError*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  std::longjmp(err->jump, 1);
}

// Replaces the default output, which prints libjpeg's messages to stderr.
void JpegQuiet(j_common_ptr) {}

// Plain C flow: nothing with a destructor lives between setjmp and longjmp.
bool DecodeJpeg(const unsigned char* data, size_t size, int& width, int& height, std::vector<uint8_t>& out,
                char* message) {
  jpeg_decompress_struct cinfo;
  JpegError err;
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = JpegErrorExit;
  err.pub.output_message = JpegQuiet;
  std::strcpy(err.message, "JPEG image is not valid");
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    std::snprintf(message, JMSG_LENGTH_MAX, "%s", err.message);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
  jpeg_read_header(&cinfo, TRUE);
  // Reading the header sets a default colour space from the file, so the choice of RGB must come
  // after it and before decompression starts.
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  if (cinfo.output_components != 3 ||
      static_cast<uint64_t>(cinfo.output_width) * cinfo.output_height > kMaxPixels) {
    jpeg_destroy_decompress(&cinfo);
    std::snprintf(message, JMSG_LENGTH_MAX, "JPEG image is not supported");
    return false;
  }
  width = static_cast<int>(cinfo.output_width);
  height = static_cast<int>(cinfo.output_height);
  // The vector belongs to the caller, so a jump out of a later read does not skip its destructor.
  out.resize(static_cast<size_t>(width) * height * 3);
  // libjpeg advances output_scanline itself, so each round writes one row at its own place in the
  // vector.
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = &out[static_cast<size_t>(cinfo.output_scanline) * width * 3];
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

}  // namespace

void TJPEGImage::LoadFromData(const unsigned char* data, size_t size) {
  if (!data || size == 0) throw EInvalidGraphic("JPEG image is not valid");
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
  char message[JMSG_LENGTH_MAX];
  // An error from libjpeg comes back as text and becomes an exception only here, outside the C
  // code. SetPixels is not reached then, and the old picture stays.
  if (!DecodeJpeg(data, size, width, height, rgb, message)) throw EInvalidGraphic(message);
  SetPixels(width, height, std::move(rgb));
}

// The class name chooses the decoder, not the bytes. The new graphic replaces the old one only
// after it has loaded, so a failure leaves the picture unchanged.
void TPicture::LoadFromData(const std::string& graphicClass, const unsigned char* data, size_t size) {
  std::unique_ptr<TGraphic> g;
  if (graphicClass == "TJPEGImage")
    g = std::make_unique<TJPEGImage>();
  else if (graphicClass == "TBitmap")
    g = std::make_unique<TBitmap>();
  else
    throw EInvalidGraphic("Unknown picture class " + graphicClass);
  g->LoadFromData(data, size);
  graphic_ = std::move(g);
}

}  // namespace vcl
