// Panels and images.
#ifndef VCL_EXTCTRLS_H
#define VCL_EXTCTRLS_H

#include <memory>

#include "vcl/controls.h"
#include "vcl/graphics.h"

class QLabel;

namespace vcl {

enum TPanelBevel { bvNone, bvLowered, bvRaised };

class TPanel : public TWinControl {
 public:
  explicit TPanel(TComponent* AOwner);
  // Assigning Caption or Text ends up here, because TControl's properties call SetText virtually.
  void SetText(const std::string& v) override;
  TPanelBevel GetBevelOuter() const { return bevel_; }
  void SetBevelOuter(TPanelBevel b);
  void SetBounds(int left, int top, int width, int height) override;
  void ApplyProperty(const std::string& name, const PropValue& value, ResourceLoader& loader) override;

  Property<&TPanel::GetBevelOuter, &TPanel::SetBevelOuter> BevelOuter{this};

 private:
  void PlaceCaption();
  // Has no default value, unlike bevel_, so the constructor must set it.
  QLabel* caption_;
  TPanelBevel bevel_ = bvRaised;
};

// Draws its picture unscaled from the top left corner.
class TImage : public TControl {
 public:
  explicit TImage(TComponent* AOwner);
  TPicture* GetPicture() const { return picture_.get(); }
  void ApplyProperty(const std::string& name, const PropValue& value, ResourceLoader& loader) override;
  // TPicture holds no link back to its image and its SetGraphic merely swaps the graphic, so a
  // change made through Picture does not trigger this call.
  void PictureChanged();

  Property<&TImage::GetPicture> Picture{this};

 private:
  // Owned by the image: a pointer taken from Picture is valid only while the image exists.
  std::unique_ptr<TPicture> picture_;
};

}  // namespace vcl

#endif
