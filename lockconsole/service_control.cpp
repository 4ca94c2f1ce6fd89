#include "service_control.h"

#include "lock_managers.h"

const char* const kScmOpenFailedText = "Service Control Manager kunne ikke \xE5pnes";

namespace {

const char kScmOpenErrorText[] = "Error while opening Service Control Manager.";
constexpr WORD kNorwegianBokmal = 0x0414;

SC_HANDLE OpenManager() { return OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS); }

}  // namespace

AnsiString ServiceImagePath(const TLockManager& lm) {
  return "\"" + lm.InstallPath + "\\lockhost.exe\"- " + lm.GetNameWithSocket();
}

void ShowSystemError(DWORD code) {
  char* text = nullptr;
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr, code, kNorwegianBokmal,
                 reinterpret_cast<LPSTR>(&text), 0, nullptr);
  Application->MessageBox(text ? text : "", "Feil", MB_OK);
  LocalFree(text);
}

bool TLockManagers::ServiceCreate(TLockManager* lm) {
  SC_HANDLE manager = OpenManager();
  if (!manager) {
    Application->MessageBox(kScmOpenErrorText, "Hei", MB_OK | MB_ICONHAND);
    return false;
  }
  SC_HANDLE service = nullptr;
  try {
    AnsiString image = ServiceImagePath(*lm);
    AnsiString name = lm->GetServiceName();
    service = CreateServiceA(manager, name.c_str(), name.c_str(), SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                             SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, image.c_str(), "", nullptr, "", nullptr,
                             nullptr);
  } catch (...) {
    CloseServiceHandle(manager);
    throw;
  }
  bool created = service != nullptr;
  if (!created) {
    DWORD error = GetLastError();
    ShowSystemError(error);
  }
  CloseServiceHandle(manager);
  if (service) CloseServiceHandle(service);
  return created;
}

int TLockManagers::ServiceRunning(const AnsiString& serviceName) {
  SC_HANDLE manager = OpenManager();
  if (!manager) {
    Application->MessageBox(kScmOpenFailedText, "Feil", MB_OK | MB_ICONHAND);
    return 0;
  }
  SC_HANDLE service = OpenServiceA(manager, serviceName.c_str(), SERVICE_ALL_ACCESS);
  if (!service) {
    CloseServiceHandle(manager);
    return 0;
  }
  int state = 1;
  SERVICE_STATUS status{};
  if (ControlService(service, SERVICE_CONTROL_INTERROGATE, &status) && status.dwCurrentState == SERVICE_RUNNING)
    state = 2;
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return state;
}

bool TLockManagers::ServiceStart(const AnsiString& serviceName) {
  SC_HANDLE manager = OpenManager();
  if (!manager) {
    Application->MessageBox(kScmOpenFailedText, "Feil", MB_OK | MB_ICONHAND);
    return false;
  }
  SC_HANDLE service = OpenServiceA(manager, serviceName.c_str(), SERVICE_ALL_ACCESS);
  if (!service) {
    CloseServiceHandle(manager);
    return false;
  }
  bool started = StartServiceA(service, 0, nullptr) != 0;
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return started;
}

bool TLockManagers::ServiceDelete(const AnsiString& serviceName) {
  SC_HANDLE manager = OpenManager();
  if (!manager) {
    Application->MessageBox(kScmOpenErrorText, "Hei", MB_OK | MB_ICONHAND);
    return true;
  }
  SC_HANDLE service = OpenServiceA(manager, serviceName.c_str(), SERVICE_ALL_ACCESS);
  if (!service) {
    CloseServiceHandle(manager);
    return false;
  }
  SERVICE_STATUS status{};
  ControlService(service, SERVICE_CONTROL_STOP, &status);
  bool deleted = DeleteService(service) != 0;
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return deleted;
}
