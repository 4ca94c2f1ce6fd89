// Exceptions, conversions, folder checks and command-line access.
#ifndef VCL_SYSUTILS_H
#define VCL_SYSUTILS_H

#include <cstdint>
#include <exception>
#include <string>

namespace vcl {

class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : Message(std::move(message)) {}
  const char* what() const noexcept override { return Message.c_str(); }
  std::string Message;
};

class EConvertError : public Exception {
 public:
  using Exception::Exception;
};

class EInvalidGraphic : public Exception {
 public:
  using Exception::Exception;
};

class EListError : public Exception {
 public:
  using Exception::Exception;
};

// Leading spaces, an optional sign, then decimal digits or hexadecimal digits
// after "$", "x", "X", "0x" or "0X"; nothing may follow. Raises EConvertError.
int StrToInt(const std::string& s);
// The same rules; false instead of the exception.
bool TryStrToInt(const std::string& s, int& value);

std::string IntToStr(int64_t value);
std::string LowerCase(const std::string& s);  // A-Z only
std::string UpperCase(const std::string& s);  // A-Z only

// Windows paths, through the machine root's drive mapping.
bool DirectoryExists(const std::string& windowsPath);
bool ForceDirectories(const std::string& windowsPath);
// The working directory: "L:\..." when it lies under a drive of the machine
// root, its host path otherwise; names byte for byte, as the path mapping
// takes them.
std::string GetCurrentDir();

// Arguments of the process as Windows-1252 text; index 0 is the program path,
// in the form GetCurrentDir gives.
int ParamCount();
std::string ParamStr(int index);

}  // namespace vcl

#endif
