/*
 * Copies files through the shell's file operation, with its questions and error texts shown as the
 * application's own message boxes. Copy makes both paths absolute, turns the option set into shell
 * flags, installs the texts for the length of the call and reports success as a bool. The options
 * come from SetOptions-style state kept in the component, which ApplyProperty fills from a list of
 * names.
 */
#include "vcl/filectrl.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "vcl/forms.h"
#include "vcl/resource.h"
#include "vcl/sysutils.h"
#include "win32/machine.h"
#include "win32/shell.h"

namespace vcl {

namespace {

// Accepts a drive letter with colon and slash, or any leading slash or backslash, which also
// covers network and host paths.
bool IsAbsolute(const std::string& p) {
  if (p.size() >= 3 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':' && (p[2] == '\\' || p[2] == '/'))
    return true;
  return !p.empty() && (p[0] == '\\' || p[0] == '/');
}

// Puts the working directory in front of a relative path: "a.txt" in "L:\data" becomes
// "L:\data\a.txt". A directory that starts with "/" is a host path and is joined with "/". If the
// directory is unknown, the path comes back unchanged.
std::string Absolute(const std::string& p) {
  if (IsAbsolute(p)) return p;
  std::string dir = GetCurrentDir();
  if (dir.empty()) return p;
  char last = dir.back();
  if (last != '\\' && last != '/') dir += dir[0] == '/' ? '/' : '\\';
  return dir + p;
}

// The shell's own questions and failure texts while one copy runs.
class ShellCopyTexts {
 public:
  // Installs the hook that the shell code calls during a copy. Only a Yes answer lets an existing
  // file be replaced.
  ShellCopyTexts() {
    Win32ShellCopyHook hook;
    hook.confirmReplace = [](const std::string& target) {
      return Application->MessageBox("Filen finnes allerede:\n\n" + target + "\n\nVil du erstatte den?",
                                     "Bekreft erstatning av fil", MB_YESNO | MB_ICONQUESTION) == IDYES;
    };
    hook.reportFailure = [](const std::string& message) {
      Application->MessageBox(message, "Feil under kopiering av fil", MB_OK | MB_ICONERROR);
    };
    win32SetShellCopyHook(hook);
  }
  // Clears the hook on every way out of Copy, exceptions included. It does not bring back an
  // earlier hook, so these objects must not be nested.
  ~ShellCopyTexts() { win32SetShellCopyHook({}); }
  ShellCopyTexts(const ShellCopyTexts&) = delete;
  ShellCopyTexts& operator=(const ShellCopyTexts&) = delete;
};

}  // namespace

TLMDFileCtrl::TLMDFileCtrl(TComponent* AOwner) : TComponent(AOwner) {}

bool TLMDFileCtrl::Copy(const std::string& Source, const std::string& Destination) {
  std::string from = Absolute(Source), to = Absolute(Destination);
  // Lists of one name, each ended by a second NUL.
  std::string fromList = from + '\0' + '\0';
  std::string toList = to + '\0' + '\0';
  FILEOP_FLAGS flags = 0;
  if (options_.count(ffFilesOnly)) flags |= FOF_FILESONLY;
  if (options_.count(ffUseRecycleBin)) flags |= FOF_ALLOWUNDO;
  if (options_.count(ffNoConfirmation)) flags |= FOF_NOCONFIRMATION;
  if (options_.count(ffNoErrorUI)) flags |= FOF_NOERRORUI;
  if (options_.count(ffSilent)) flags |= FOF_SILENT;
  SHFILEOPSTRUCTA op{};
  op.hwnd = nullptr;
  op.wFunc = FO_COPY;
  // The structure holds bare pointers, so both list strings must outlive the call.
  op.pFrom = fromList.c_str();
  op.pTo = toList.c_str();
  op.fFlags = flags;
  // Must be alive while SHFileOperationA runs, or the questions would not reach the application.
  ShellCopyTexts texts;
  // The shell can return 0 although something was skipped or cancelled, so the abort flag has to
  // be clear as well.
  return SHFileOperationA(&op) == 0 && !op.fAnyOperationsAborted;
}

void TLMDFileCtrl::ApplyProperty(const std::string& name, const PropValue& value, ResourceLoader& loader) {
  if (name == "Options") {
    auto names = std::get_if<StringList>(&value);
    if (!names) throw Exception("Options needs a list of option names");
    static const std::pair<const char*, TFileOption> known[] = {{"ffFilesOnly", ffFilesOnly},
                                                               {"ffUseRecycleBin", ffUseRecycleBin},
                                                               {"ffNoConfirmation", ffNoConfirmation},
                                                               {"ffNoErrorUI", ffNoErrorUI},
                                                               {"ffSilent", ffSilent}};
    // Collected in a local set first: an invalid name raises and leaves the current options as
    // they were. A valid list replaces them all instead of adding to them.
    TFileOptions options;
    for (const char* n : *names) {
      std::string wanted = n ? n : "";
      auto it = std::find_if(std::begin(known), std::end(known), [&](auto& k) { return wanted == k.first; });
      if (it == std::end(known)) throw Exception("Invalid Options value " + wanted);
      options.insert(it->second);
    }
    options_ = options;
  } else {
    TComponent::ApplyProperty(name, value, loader);
  }
}

}  // namespace vcl
