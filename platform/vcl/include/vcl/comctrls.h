// Status bar.
#ifndef VCL_COMCTRLS_H
#define VCL_COMCTRLS_H

#include "vcl/controls.h"

namespace vcl {

// Aligned to the bottom of its parent unless told otherwise.
class TStatusBar : public TWinControl {
 public:
  explicit TStatusBar(TComponent* AOwner);
  bool GetSimplePanel() const { return simplePanel_; }
  // Only stores the flag; it triggers no repaint or realignment itself.
  void SetSimplePanel(bool v) { simplePanel_ = v; }
  std::string GetSimpleText() const { return simpleText_; }
  void SetSimpleText(const std::string& v);
  void ApplyProperty(const std::string& name, const PropValue& value, ResourceLoader& loader) override;

  Property<&TStatusBar::GetSimplePanel, &TStatusBar::SetSimplePanel> SimplePanel{this};
  Property<&TStatusBar::GetSimpleText, &TStatusBar::SetSimpleText> SimpleText{this};

 private:
  bool simplePanel_ = false;
  // Separate from the text_ inherited from TControl: SimpleText reads this string, while Caption
  // and Text read through GetText.
  std::string simpleText_;
};

}  // namespace vcl

#endif
