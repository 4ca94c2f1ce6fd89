// The values a form resource gives a property.
#ifndef VCL_RESOURCE_VALUES_H
#define VCL_RESOURCE_VALUES_H

#include <cstddef>
#include <functional>
#include <variant>
#include <vector>

namespace vcl {

class TComponent;
class TObject;
class ResourceLoader;

// A picture held in the form: the graphic class ("TJPEGImage", "TBitmap" or,
// for a form's Icon, "TIcon") and the bytes of its file.
struct PictureData {
  const char* graphicClass;
  const unsigned char* data;
  size_t size;
};

// An event handler of the form class, called on the form under construction.
struct NotifyBinding {
  std::function<void(TComponent* form, TObject* sender)> call;
};
struct KeyPressBinding {
  std::function<void(TComponent* form, TObject* sender, char& key)> call;
};

using StringList = std::vector<const char*>;

using PropValue = std::variant<int, bool, const char*, PictureData, NotifyBinding, KeyPressBinding, StringList>;

}  // namespace vcl

#endif
