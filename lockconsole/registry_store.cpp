#include "registry_store.h"

#include <cstring>
#include <vector>

#include "lock_managers.h"

namespace {

const char kKeyPrefix[] = "Lock Manager - ";
constexpr size_t kKeyPrefixLength = sizeof kKeyPrefix - 1;
constexpr DWORD kSubkeyNameChars = 255;
constexpr DWORD kValueNameChars = 16383;
constexpr DWORD kValueDataBytes = 256;

// Closes the key it holds when it goes, also when an exception passes.
class OpenKey {
 public:
  OpenKey() = default;
  OpenKey(const OpenKey&) = delete;
  OpenKey& operator=(const OpenKey&) = delete;
  ~OpenKey() { Close(); }
  HKEY* Out() {
    Close();
    return &key_;
  }
  HKEY Get() const { return key_; }
  void Close() {
    if (key_) RegCloseKey(key_);
    key_ = nullptr;
  }
  void Swap(OpenKey& other) { std::swap(key_, other.key_); }

 private:
  HKEY key_ = nullptr;
};

// SOFTWARE is opened, the levels below it opened or created; each key of the
// walk is closed once the one below it is open.
bool ReachServices(OpenKey& services, bool create) {
  OpenKey current;
  if (RegOpenKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE", current.Out()) != ERROR_SUCCESS) return false;
  for (const AnsiString& level : {CompanyKey, ProductKey, AnsiString("Services")}) {
    OpenKey next;
    LONG rc = create ? RegCreateKeyA(current.Get(), level.c_str(), next.Out())
                     : RegOpenKeyA(current.Get(), level.c_str(), next.Out());
    if (rc != ERROR_SUCCESS) return false;
    current.Swap(next);
  }
  services.Swap(current);
  return true;
}

int32_t LittleEndian32(const BYTE* b) {
  return static_cast<int32_t>(static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
                              (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24));
}

void SetDword(HKEY key, const char* name, int32_t value) {
  const BYTE bytes[4] = {static_cast<BYTE>(value), static_cast<BYTE>(value >> 8), static_cast<BYTE>(value >> 16),
                         static_cast<BYTE>(value >> 24)};
  RegSetValueExA(key, name, 0, REG_DWORD, bytes, 4);
}

}  // namespace

AnsiString LockManagerKeyName(const TLockManager& lm) { return kKeyPrefix + lm.GetNameWithSocket(); }

void ReadLmValues(HKEY key, TLockManager* lm) {
  DWORD count = 0;
  if (RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count, nullptr, nullptr, nullptr,
                       nullptr) != ERROR_SUCCESS ||
      count == 0)
    return;
  std::vector<char> name(kValueNameChars);
  BYTE data[kValueDataBytes];
  for (DWORD index = 0; index < count; ++index) {
    DWORD nameChars = kValueNameChars;
    DWORD dataBytes = kValueDataBytes;
    DWORD type = 0;
    // A value shorter than 4 bytes reads as its own bytes, not as what an
    // earlier value left in the buffer.
    std::memset(data, 0, sizeof data);
    if (RegEnumValueA(key, index, name.data(), &nameChars, nullptr, &type, data, &dataBytes) != ERROR_SUCCESS)
      continue;
    AnsiString valueName(name.data(), nameChars);
    if (valueName == "LockManagerName") {
      AnsiString text(reinterpret_cast<const char*>(data), dataBytes);
      text = text.substr(0, text.find('\0'));
      size_t colon = text.find(':');
      if (colon != AnsiString::npos) {
        lm->SetSocketText(text.substr(colon + 1));
        lm->SetManagerName(text.substr(0, colon));
      } else {
        lm->SetSocketText("0");
        lm->SetManagerName(text);
      }
    } else if (valueName == "MAXFILES") {
      lm->SetFileLimit(LittleEndian32(data));
    } else if (valueName == "MAXQUEUES") {
      lm->SetQueueLimit(LittleEndian32(data));
    } else if (valueName == "MAXUSERS") {
      lm->SetUserLimit(LittleEndian32(data));
    }
  }
}

bool WriteLmRegistry(TLockManager* lm) {
  OpenKey services;
  if (!ReachServices(services, true)) return false;
  OpenKey key;
  if (RegCreateKeyA(services.Get(), LockManagerKeyName(*lm).c_str(), key.Out()) != ERROR_SUCCESS) return false;
  services.Close();
  AnsiString n = lm->GetNameWithSocket();
  RegSetValueExA(key.Get(), "LockManagerName", 0, REG_SZ, reinterpret_cast<const BYTE*>(n.data()),
                 static_cast<DWORD>(n.size()));
  SetDword(key.Get(), "MAXFILES", lm->FileLimit);
  SetDword(key.Get(), "MAXQUEUES", lm->QueueLimit);
  SetDword(key.Get(), "MAXUSERS", lm->UserLimit);
  return true;
}

void DeleteLmRegistry(TLockManager* lm) {
  OpenKey services;
  if (!ReachServices(services, true)) return;
  RegDeleteKeyA(services.Get(), LockManagerKeyName(*lm).c_str());
}

void TLockManagers::LoadLms() {
  OpenKey services;
  if (!ReachServices(services, false)) return;
  DWORD count = 0;
  if (RegQueryInfoKeyA(services.Get(), nullptr, nullptr, nullptr, &count, nullptr, nullptr, nullptr, nullptr,
                       nullptr, nullptr, nullptr) != ERROR_SUCCESS)
    return;
  char name[kSubkeyNameChars];
  for (DWORD index = 0; index < count; ++index) {
    DWORD nameChars = kSubkeyNameChars;
    if (RegEnumKeyExA(services.Get(), index, name, &nameChars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
      continue;
    TLockManager lm;
    AnsiString keyName(name, nameChars);
    // Every subkey counts; a name no longer than the prefix leaves no name.
    lm.SetManagerName(keyName.size() > kKeyPrefixLength ? keyName.substr(kKeyPrefixLength) : AnsiString());
    OpenKey key;
    if (RegOpenKeyA(services.Get(), keyName.c_str(), key.Out()) != ERROR_SUCCESS) continue;
    ReadLmValues(key.Get(), &lm);
    Add(&lm);
  }
}
