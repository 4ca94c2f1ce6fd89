// SHFileOperationA, FO_COPY only: files into a folder, through the machine's path mapping.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "win32/ansi_text.h"
#include "win32/errors.h"
#include "win32/machine.h"
#include "win32/shell.h"
#include "win32/system.h"

namespace {

std::mutex hookMutex;
Win32ShellCopyHook& hook() {
  static auto* h = new Win32ShellCopyHook;
  return *h;
}

bool confirmReplace(const std::string& target) {
  std::function<bool(const std::string&)> ask;
  {
    std::lock_guard<std::mutex> lock(hookMutex);
    ask = hook().confirmReplace;
  }
  return ask ? ask(target) : true;
}

void reportFailure(const std::string& message) {
  std::function<void(const std::string&)> report;
  {
    std::lock_guard<std::mutex> lock(hookMutex);
    report = hook().reportFailure;
  }
  if (report) {
    report(message);
    return;
  }
  std::fprintf(stderr, "%s\n", win32AnsiToUtf8(message).c_str());
}

std::vector<std::string> splitList(LPCSTR list) {
  std::vector<std::string> items;
  if (!list) return items;
  for (const char* p = list; *p; p += std::strlen(p) + 1) items.emplace_back(p);
  return items;
}

DWORD errnoToWin32(int error) {
  switch (error) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS: return ERROR_ACCESS_DENIED;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    default: return ERROR_WRITE_FAULT;
  }
}

// The shell speaks the machine's language: the layer's Norwegian system texts.
std::string errorText(DWORD error) {
  char* text = nullptr;
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr, error,
                 MAKELANGID(LANG_NORWEGIAN, SUBLANG_NORWEGIAN_BOKMAL), reinterpret_cast<LPSTR>(&text), 0, nullptr);
  std::string out = text ? text : "";
  LocalFree(text);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out.empty() ? "Feil " + std::to_string(error) + "." : out;
}

bool underRoot(const std::string& host, const std::string& root, std::string& rest) {
  std::string prefix = root + "/drive_";
  if (host.size() <= prefix.size() || host.compare(0, prefix.size(), prefix) != 0) return false;
  size_t after = prefix.size() + 1;
  if (!std::isalpha(static_cast<unsigned char>(host[prefix.size()])) || (host.size() > after && host[after] != '/'))
    return false;
  rest = std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(host[prefix.size()])))) + ":\\" +
         host.substr(std::min(host.size(), after + 1));
  for (char& c : rest)
    if (c == '/') c = '\\';
  return true;
}

// A path as the user is shown it: a Windows path as the program gave it; a host path in
// the Windows form of its drive, or outside the drives by its last name alone.
std::string shownPath(const std::string& given) {
  if (given.empty() || given[0] != '/') return given;
  std::string shown, root = win32MachineRoot();
  if (underRoot(given, root, shown)) return shown;
  if (char* real = realpath(root.c_str(), nullptr)) {
    root = real;
    std::free(real);
    if (underRoot(given, root, shown)) return shown;
  }
  std::string trimmed = given;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  return trimmed.substr(trimmed.find_last_of('/') + 1);
}

std::string windowsFolder(std::string path) {
  while (path.size() > 1 && (path.back() == '\\' || path.back() == '/')) path.pop_back();
  return path;
}

std::string baseName(const std::string& path) {
  size_t cut = path.find_last_of('/');
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// Copies into a temporary file beside the target and renames it over the target, so the
// target is never left half written. Returns a Win32 error, 0 on success.
DWORD copyFile(const std::string& from, const std::string& to) {
  int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return errnoToWin32(errno);
  struct stat st {};
  if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(in);
    return ERROR_FILE_NOT_FOUND;  // a folder is not copied (files only)
  }
  std::string temp = to + ".copy-XXXXXX";
  std::vector<char> name(temp.begin(), temp.end());
  name.push_back('\0');
  int out = mkstemp(name.data());
  if (out < 0) {
    int e = errno;
    close(in);
    return errnoToWin32(e);
  }
  DWORD result = 0;
  char buffer[65536];
  while (result == 0) {
    ssize_t n = read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) result = ERROR_READ_FAULT;
    if (n <= 0) break;
    for (ssize_t done = 0; done < n && result == 0;) {
      ssize_t w = write(out, buffer + done, n - done);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) result = errnoToWin32(errno);
      else done += w;
    }
  }
  if (result == 0 && fchmod(out, st.st_mode & 07777) != 0) result = errnoToWin32(errno);
  if (result == 0 && fsync(out) != 0) result = ERROR_WRITE_FAULT;
  close(in);
  if (close(out) != 0 && result == 0) result = ERROR_WRITE_FAULT;
  if (result == 0 && rename(name.data(), to.c_str()) != 0) result = errnoToWin32(errno);
  if (result != 0) unlink(name.data());
  return result;
}

}  // namespace

void win32SetShellCopyHook(Win32ShellCopyHook h) {
  std::lock_guard<std::mutex> lock(hookMutex);
  hook() = std::move(h);
}

extern "C" int SHFileOperationA(LPSHFILEOPSTRUCTA op) {
  if (!op) return ERROR_INVALID_PARAMETER;
  op->fAnyOperationsAborted = FALSE;
  bool errorUi = !(op->fFlags & FOF_NOERRORUI);
  std::vector<std::string> sources = splitList(op->pFrom);
  std::vector<std::string> targets = splitList(op->pTo);
  if (op->wFunc != FO_COPY || sources.empty() || targets.size() != 1) {
    if (errorUi) reportFailure("Kan ikke utf\xF8re filoperasjonen: " + errorText(ERROR_INVALID_PARAMETER));
    return ERROR_INVALID_PARAMETER;
  }
  std::string folder = win32HostPath(targets[0].c_str());
  struct stat st {};
  bool intoFolder = !folder.empty() && stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);

  int result = 0;
  for (const std::string& source : sources) {
    std::string from = win32HostPath(source.c_str());
    // A single file to a path that is not a folder is copied under that name.
    std::string to = intoFolder ? folder + "/" + baseName(from) : folder;
    DWORD error = from.empty() || to.empty() ? ERROR_PATH_NOT_FOUND : 0;
    if (!error && !intoFolder && sources.size() > 1) error = ERROR_PATH_NOT_FOUND;
    if (!error && !(op->fFlags & FOF_NOCONFIRMATION) && access(to.c_str(), F_OK) == 0 &&
        !confirmReplace(shownPath(intoFolder ? windowsFolder(targets[0]) + "\\" + baseName(from) : targets[0]))) {
      op->fAnyOperationsAborted = TRUE;
      result = ERROR_CANCELLED;
      continue;
    }
    if (!error) error = copyFile(from, to);
    if (error) {
      if (errorUi)
        reportFailure("Kan ikke kopiere " + shownPath(source) + " til " + shownPath(targets[0]) + ": " + errorText(error));
      result = static_cast<int>(error);
    }
  }
  return result;
}
