// Pictures: 24-bit bitmaps and JPEG images.
#ifndef VCL_GRAPHICS_H
#define VCL_GRAPHICS_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vcl/classes.h"

class QImage;

namespace vcl {

// Colour as 0x00BBGGRR.
using TColor = uint32_t;
constexpr TColor RGB(unsigned r, unsigned g, unsigned b) { return r | (g << 8) | (b << 16); }

class TGraphic : public TObject {
 public:
  int GetWidth() const { return width_; }
  int GetHeight() const { return height_; }
  bool Empty() const { return width_ == 0 || height_ == 0; }
  TColor Pixel(int x, int y) const;
  // Raises EInvalidGraphic when the data cannot be read.
  virtual void LoadFromData(const unsigned char* data, size_t size) = 0;
  QImage ToImage() const;

  Property<&TGraphic::GetWidth> Width{this};
  Property<&TGraphic::GetHeight> Height{this};

 protected:
  void SetPixels(int width, int height, std::vector<uint8_t> rgb);

 private:
  int width_ = 0;
  int height_ = 0;
  std::vector<uint8_t> rgb_;  // rows from the top, 3 bytes a pixel
};

// A bitmap of 24 bits a pixel, read from the bytes of a .bmp file.
class TBitmap : public TGraphic {
 public:
  void LoadFromData(const unsigned char* data, size_t size) override;
};

class TJPEGImage : public TGraphic {
 public:
  void LoadFromData(const unsigned char* data, size_t size) override;
};

class TPicture : public TObject {
 public:
  TGraphic* GetGraphic() const { return graphic_.get(); }
  void SetGraphic(std::unique_ptr<TGraphic> g) { graphic_ = std::move(g); }
  // graphicClass is "TJPEGImage" or "TBitmap".
  void LoadFromData(const std::string& graphicClass, const unsigned char* data, size_t size);

  Property<&TPicture::GetGraphic> Graphic{this};

 private:
  std::unique_ptr<TGraphic> graphic_;
};

}  // namespace vcl

#endif
