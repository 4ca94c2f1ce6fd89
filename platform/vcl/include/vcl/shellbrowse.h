// The folder browse dialog: the machine's drives and folders, one folder chosen.
#ifndef VCL_SHELLBROWSE_H
#define VCL_SHELLBROWSE_H

#include <set>
#include <string>

#include "vcl/classes.h"

namespace vcl {

// Where the tree starts: at the desktop ("Skrivebord"), whose children are the machine's
// drives, or at the drives themselves.
enum TShellFolder { sfDesktop, sfDrives };
enum TBrowseOption { doSizeable };
using TBrowseOptions = std::set<TBrowseOption>;

// In a form resource: {"RootFolder", "sfDesktop"}, {"Options", StringList{"doSizeable"}},
// {"SelectedPath", "C:\\..."}, {"Caption", "..."}.
class TLMDShellBrowseDialog : public TComponent {
 public:
  explicit TLMDShellBrowseDialog(TComponent* AOwner);

  TShellFolder GetRootFolder() const { return rootFolder_; }
  void SetRootFolder(TShellFolder f) { rootFolder_ = f; }
  TBrowseOptions GetOptions() const { return options_; }
  void SetOptions(TBrowseOptions o) { options_ = std::move(o); }
  std::string GetSelectedPath() const { return selectedPath_; }
  void SetSelectedPath(const std::string& p) { selectedPath_ = p; }
  std::string GetCaption() const { return caption_; }
  void SetCaption(const std::string& c) { caption_ = c; }

  // Shows the browser modally over the active form with SelectedPath selected
  // (nothing when it names no folder). True when a folder was confirmed;
  // SelectedPath then holds its Windows path ("C:\x\y"), else it is unchanged.
  // Without a display nothing can be chosen: false.
  bool Execute();

  void ApplyProperty(const std::string& name, const PropValue& value, ResourceLoader& loader) override;

  Property<&TLMDShellBrowseDialog::GetRootFolder, &TLMDShellBrowseDialog::SetRootFolder> RootFolder{this};
  Property<&TLMDShellBrowseDialog::GetOptions, &TLMDShellBrowseDialog::SetOptions> Options{this};
  Property<&TLMDShellBrowseDialog::GetSelectedPath, &TLMDShellBrowseDialog::SetSelectedPath> SelectedPath{this};
  Property<&TLMDShellBrowseDialog::GetCaption, &TLMDShellBrowseDialog::SetCaption> Caption{this};

 private:
  TShellFolder rootFolder_ = sfDesktop;
  TBrowseOptions options_;
  std::string selectedPath_;
  std::string caption_ = "Velg mappe";
};

}  // namespace vcl

#endif
