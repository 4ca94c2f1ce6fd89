#include "main.h"

#include <cstring>
#include <string_view>
#include <vector>

#include "windows.h"

TForm1* Form1 = nullptr;

namespace {

const ResourceObject TFORM1 = {
    "Form1",
    "TForm1",
    {{"Left", 221},
     {"Top", 132},
     {"Width", 315},
     {"Height", 119},
     {"Caption", "Konfigurasjon av Oportunistic Locking"},
     {"Font.Charset", "DEFAULT_CHARSET"},
     {"Font.Color", "clWindowText"},
     {"Font.Height", -11},
     {"Font.Name", "MS Sans Serif"},
     {"Font.Style", ""},
     {"Position", "poScreenCenter"},
     {"PixelsPerInch", 96},
     {"TextHeight", 13},
     {"OnCreate", Handler(&TForm1::FormCreate)}},
    {
        {"Button1", "TButton",
         {{"Left", 8},
          {"Top", 8},
          {"Width", 289},
          {"Height", 25},
          {"Caption", "&Utf\xF8r endringer i registeret"},
          {"TabOrder", 0},
          {"OnClick", Handler(&TForm1::Button1Click)}},
         {}},
        {"Button2", "TButton",
         {{"Left", 8},
          {"Top", 40},
          {"Width", 289},
          {"Height", 25},
          {"Caption", "&Avslutt"},
          {"TabOrder", 1},
          {"OnClick", Handler(&TForm1::Button2Click)}},
         {}},
        {"StatusBar1", "TStatusBar", {{"Left", 0}, {"Top", 66}, {"Width", 307}, {"Height", 19}, {"Panels", StringList{}}, {"SimplePanel", false}}, {}},
    }};

static_assert(sizeof(OSVERSIONINFOA) == 148, "the ANSI version record");

const BYTE kDwordZero[4] = {0, 0, 0, 0};
const BYTE kDwordOne[4] = {1, 0, 0, 0};

// Opens System\CurrentControlSet\Services\<service>\<parameters> below
// HKEY_LOCAL_MACHINE one level at a time, closing each key once the next one is
// open; the service key stays open for the caller to close after its enumeration.
bool OpenParameters(const char* service, const char* parameters, HKEY& serviceKey, HKEY& parametersKey) {
  const char* const levels[] = {"System", "CurrentControlSet", "Services", service, parameters};
  HKEY keys[5];
  HKEY above = HKEY_LOCAL_MACHINE;
  for (int i = 0; i < 5; ++i) {
    if (RegOpenKeyA(above, levels[i], &keys[i]) != ERROR_SUCCESS) {
      if (i > 0) RegCloseKey(keys[i - 1]);
      return false;
    }
    if (i > 0 && i < 4) RegCloseKey(keys[i - 1]);
    above = keys[i];
  }
  serviceKey = keys[3];
  parametersKey = keys[4];
  return true;
}

// True when a value named exactly `name` holds `wanted` in its first four bytes,
// whatever its type.
bool HoldsValue(HKEY key, const char* name, uint32_t wanted) {
  std::vector<char> valueName(256);
  BYTE data[256];
  bool found = false;
  for (DWORD index = 0;; ++index) {
    DWORD nameSize = 256;
    DWORD dataSize = 256;
    DWORD type = 0;
    LONG rc = RegEnumValueA(key, index, valueName.data(), &nameSize, nullptr, &type, data, &dataSize);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    // A name or data too long for the buffers leaves them undefined: not the value looked for.
    if (rc == ERROR_MORE_DATA) continue;
    // Any other failure concerns the key itself and would repeat at every index.
    if (rc != ERROR_SUCCESS) break;
    if (dataSize < 4) continue;  // the buffer would still hold the previous value's bytes
    uint32_t number = data[0] | (data[1] << 8) | (data[2] << 16) | (static_cast<uint32_t>(data[3]) << 24);
    if (std::string_view(valueName.data(), nameSize) == name && number == wanted) found = true;
  }
  return found;
}

// One side: true when the value is already as wanted; otherwise it is written.
bool ApplySide(const char* service, const char* parameters, const char* valueName, uint32_t wanted,
               const BYTE (&bytes)[4]) {
  HKEY serviceKey, parametersKey;
  if (!OpenParameters(service, parameters, serviceKey, parametersKey)) return false;
  bool set = HoldsValue(parametersKey, valueName, wanted);
  RegCloseKey(serviceKey);
  if (!set) RegSetValueExA(parametersKey, valueName, 0, REG_DWORD, bytes, 4);
  RegCloseKey(parametersKey);
  return set;
}

void RequestRestart() {
  HANDLE token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) return;
  TOKEN_PRIVILEGES privileges{};
  LookupPrivilegeValueA(nullptr, SE_SHUTDOWN_NAME, &privileges.Privileges[0].Luid);
  privileges.PrivilegeCount = 1;
  privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr);
  ExitWindowsEx(EWX_REBOOT, 0);
  CloseHandle(token);
}

}  // namespace

TForm1::TForm1(TComponent* Owner) : TForm(Owner, TFORM1) {}

TForm1::~TForm1() = default;

void TForm1::FormCreate(TObject*) {
  AutoMode = false;
  for (int i = 0; i <= ParamCount(); ++i) {
    if (LowerCase(ParamStr(i)) == "/a" || LowerCase(ParamStr(i)) == "-a") {
      AutoMode = true;
      Button1Click(this);
      Application->Terminate();
    }
  }
}

void TForm1::Button1Click(TObject*) {
  bool serverSet = false;
  bool clientSet = false;
  OSVERSIONINFOA version{};
  version.dwOSVersionInfoSize = sizeof version;
  GetVersionExA(&version);

  serverSet = ApplySide("lanmanserver", "parameters", "EnableOplocks", 0, kDwordZero);
  if (version.dwMajorVersion >= 6)
    clientSet = true;
  else
    clientSet = ApplySide("MRXSmb", "Parameters", "OplocksDisabled", 1, kDwordOne);

  if (AutoMode) return;

  if (serverSet && clientSet) {
    Application->MessageBox(
        "Endringene i registeret var allerede utf\xF8rt.\n\nMaskinen trenger ikke startes p\xE5 nytt.",
        "Fullf\xF8rt", MB_OK);
    Close();
    return;
  }
  if (Application->MessageBox("Endringene i registeret er utf\xF8rt.\n\n"
                              "Maskinen m\xE5 startes p\xE5 nytt for at endringene skal tre i kraft.\n\n"
                              "Vil du starte maskinen p\xE5 nytt n\xE5?",
                              "Restart n\xF8"
                              "dvendig",
                              MB_YESNO | MB_ICONQUESTION) == IDYES)
    RequestRestart();
  Close();
}

void TForm1::Button2Click(TObject*) { Close(); }
