// The file-operation component: copies through the shell's file operation.
#ifndef VCL_FILECTRL_H
#define VCL_FILECTRL_H

#include <set>
#include <string>

#include "vcl/classes.h"

namespace vcl {

enum TFileOption { ffFilesOnly, ffUseRecycleBin, ffNoConfirmation, ffNoErrorUI, ffSilent };
using TFileOptions = std::set<TFileOption>;

// In a form resource: {"Options", StringList{"ffFilesOnly", "ffUseRecycleBin"}} (the default).
class TLMDFileCtrl : public TComponent {
 public:
  explicit TLMDFileCtrl(TComponent* AOwner);

  TFileOptions GetOptions() const { return options_; }
  void SetOptions(TFileOptions o) { options_ = std::move(o); }

  // Copies the file Source into the folder Destination (both made absolute
  // against the current directory) with SHFileOperationA FO_COPY and the
  // options' flags (by default FOF_FILESONLY | FOF_ALLOWUNDO), no owner window.
  // The shell asks before it replaces a file and reports its failures in
  // message boxes. True when the shell reports success.
  bool Copy(const std::string& Source, const std::string& Destination);

  void ApplyProperty(const std::string& name, const PropValue& value, ResourceLoader& loader) override;

  Property<&TLMDFileCtrl::GetOptions, &TLMDFileCtrl::SetOptions> Options{this};

 private:
  TFileOptions options_{ffFilesOnly, ffUseRecycleBin};
};

}  // namespace vcl

#endif
