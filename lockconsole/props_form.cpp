#include "props_form.h"

#include "service_control.h"
#include "windows.h"

namespace {

const ResourceObject TFMPROPS = {
    "fmProps",
    "TfmProps",
    {{"Left", 243},
     {"Top", 177},
     {"ClientWidth", 392},
     {"ClientHeight", 339},
     {"Caption", "Egenskaper"},
     {"Font.Charset", "DEFAULT_CHARSET"},
     {"Font.Color", "clWindowText"},
     {"Font.Height", -11},
     {"Font.Name", "MS Sans Serif"},
     {"Font.Style", ""},
     {"PixelsPerInch", 96},
     {"TextHeight", 13}},
    {
        {"StatusBar1", "TStatusBar",
         {{"Left", 0}, {"Top", 320}, {"Width", 392}, {"Height", 19}, {"Panels", StringList{}}, {"SimplePanel", false}},
         {}},
        {"Panel1", "TPanel",
         {{"Left", 0}, {"Top", 0}, {"Width", 392}, {"Height", 275}, {"Align", "alClient"}},
         {
             {"lbName", "TLabel", {{"Left", 16}, {"Top", 24}, {"Caption", "Navn"}}, {}},
             {"lbPath", "TLabel", {{"Left", 16}, {"Top", 51}, {"Caption", "Plassering"}}, {}},
             {"lbPort", "TLabel", {{"Left", 16}, {"Top", 176}, {"Caption", "Socket"}}, {}},
             {"eName", "TEdit",
              {{"Left", 120},
               {"Top", 24},
               {"Width", 225},
               {"Height", 21},
               {"TabOrder", 0},
               {"OnKeyPress", Handler(&TfmProps::eNameKeyPress)}},
              {}},
             {"ePath", "TEdit", {{"Left", 120}, {"Top", 48}, {"Width", 225}, {"Height", 21}, {"TabOrder", 1}}, {}},
             {"eSocket", "TEdit", {{"Left", 120}, {"Top", 173}, {"Width", 65}, {"Height", 21}, {"TabOrder", 2}}, {}},
             {"btBrowse", "TButton",
              {{"Left", 346},
               {"Top", 48},
               {"Width", 21},
               {"Height", 21},
               {"Caption", "..."},
               {"TabOrder", 3},
               {"OnClick", Handler(&TfmProps::btBrowseClick)}},
              {}},
             {"cbInstalled", "TCheckBox",
              {{"Left", 120},
               {"Top", 200},
               {"Width", 12},
               {"Height", 17},
               {"Enabled", false},
               {"TabOrder", 4},
               {"Visible", false}},
              {}},
             {"cbActive", "TCheckBox",
              {{"Left", 120},
               {"Top", 223},
               {"Width", 12},
               {"Height", 17},
               {"Enabled", false},
               {"TabOrder", 5},
               {"Visible", false}},
              {}},
             {"btStop", "TButton",
              {{"Left", 256},
               {"Top", 201},
               {"Width", 89},
               {"Height", 25},
               {"Caption", "Stop service"},
               {"TabOrder", 6},
               {"Visible", false},
               {"OnClick", Handler(&TfmProps::btStopClick)}},
              {}},
             {"lbInstalled", "TLabel", {{"Left", 16}, {"Top", 200}, {"Caption", "Installert"}, {"Visible", false}}, {}},
             {"lbActive", "TLabel", {{"Left", 16}, {"Top", 224}, {"Caption", "Aktiv"}, {"Visible", false}}, {}},
             {"btStart", "TButton",
              {{"Left", 256},
               {"Top", 232},
               {"Width", 89},
               {"Height", 25},
               {"Caption", "Start service"},
               {"TabOrder", 7},
               {"Visible", false},
               {"OnClick", Handler(&TfmProps::btStartClick)}},
              {}},
             {"Label1", "TLabel", {{"Left", 16}, {"Top", 80}, {"Caption", "Antall filer"}}, {}},
             {"Label2", "TLabel", {{"Left", 16}, {"Top", 112}, {"Caption", "K\xF8-st\xF8rrelse"}}, {}},
             {"Label3", "TLabel", {{"Left", 16}, {"Top", 144}, {"Caption", "Maks ant. bruker"}}, {}},
             {"eMaxFiles", "TEdit",
              {{"Left", 120}, {"Top", 80}, {"Width", 121}, {"Height", 21}, {"TabOrder", 8}}, {}},
             {"eMaxQueues", "TEdit",
              {{"Left", 120}, {"Top", 112}, {"Width", 121}, {"Height", 21}, {"TabOrder", 9}}, {}},
             {"eMaxUsers", "TEdit",
              {{"Left", 120}, {"Top", 144}, {"Width", 121}, {"Height", 21}, {"TabOrder", 10}}, {}},
         }},
        {"Panel2", "TPanel",
         {{"Left", 0}, {"Top", 275}, {"Width", 392}, {"Height", 45}, {"Align", "alBottom"}},
         {
             {"btOk", "TButton",
              {{"Left", 88},
               {"Top", 8},
               {"Width", 97},
               {"Height", 25},
               {"Caption", "&OK"},
               {"Default", true},
               {"TabOrder", 0},
               {"OnClick", Handler(&TfmProps::btOkClick)}},
              {}},
             {"btCancel", "TButton",
              {{"Left", 200},
               {"Top", 8},
               {"Width", 91},
               {"Height", 25},
               {"Caption", "&Lukk"},
               {"ModalResult", mrCancel},
               {"TabOrder", 1}},
              {}},
         }},
        {"Browser", "TLMDShellBrowseDialog", {{"RootFolder", "sfDesktop"}, {"Options", StringList{"doSizeable"}}}, {}},
        {"StFop", "TLMDFileCtrl", {}, {}},
    }};

const char* const kInstalledFiles[] = {"\\lockhost.exe", "\\zeltaplat8.dll", "\\zeltadb8.dll"};

// StartDir followed by the name. A start directory outside the machine's drives
// is a host path, which takes "/" before the name: a backslash separates nothing there.
AnsiString InstalledFileSource(const AnsiString& startDir, const char* file) {
  if (!startDir.empty() && startDir[0] == '/') return startDir + "/" + (file + 1);
  return startDir + file;
}

const char kWarningText[] = "Dette vil avbryte alle aktive brukere i Haldra.\n\nVil du fortsette alikevel?";

}  // namespace

bool IsRefusedNameChar(unsigned char c) {
  static const unsigned char refused[] = {0x20, 0x21, 0x22, 0x23, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2A,
                                          0x2F, 0x3C, 0x3E, 0x40, 0x5B, 0x5C, 0x5E, 0x7C, 0x7E, 0xA3,
                                          0xA7, 0xA8, 0xB4, 0xC5, 0xC6, 0xD8, 0xE5, 0xE6, 0xF8};
  for (unsigned char r : refused)
    if (c == r) return true;
  return false;
}

AnsiString NameRefusal(const AnsiString& name, const AnsiString& socket) {
  if (name.empty()) return "Lock manageren m\xE5 ha et navn.";
  if (name.find_first_of(":\\") != std::string::npos)
    return "Navnet kan ikke inneholde kolon (:) eller omvendt skr\xE5strek (\\).";
  // The identifier lockhost keeps in 48 bytes: the name, and ":" and the socket when one is set.
  int port = 0;
  size_t length = name.size();
  if (TryStrToInt(socket, port) && port > 0) length += 1 + socket.size();
  if (length > 47)
    return "Navnet er for langt: navnet, med kolon og socket n\xE5r socket er satt, kan ha h\xF8yst 47 tegn.";
  return "";
}

TfmProps::TfmProps(TComponent* Owner) : TForm(Owner, TFMPROPS) {}

TfmProps::~TfmProps() = default;

void TfmProps::btOkClick(TObject*) {
  // Refused before anything is written: the service could not run, or the key not be read back.
  AnsiString refusal = NameRefusal(eName->Text, eSocket->Text);
  if (!refusal.empty()) {
    Application->MessageBox(refusal, "Feil", MB_OK | MB_ICONEXCLAMATION);
    return;
  }
  AnsiString folder = ePath->Text;
  if (folder.size() < 4) {
    Application->MessageBox("Ugyldig valg av mappe. Kan ikke installere LockManager til den valgte mappen!", "Feil",
                            MB_OK | MB_ICONEXCLAMATION);
    ModalResult = mrCancel;
    return;
  }
  if (!DirectoryExists(folder)) {
    if (Application->MessageBox("Den valgte mappen finnes ikke. Skal programmet opprette den?", "Mappen finnes ikke",
                                MB_YESNO | MB_ICONQUESTION) == IDYES)
      ForceDirectories(folder);
  }
  if (DirectoryExists(folder)) {
    for (const char* file : kInstalledFiles) StFop->Copy(InstalledFileSource(StartDir, file), folder);
  }
  ModalResult = mrOk;
}

void TfmProps::btBrowseClick(TObject*) {
  Browser->SelectedPath = DirectoryExists(ePath->Text) ? ePath->Text.get() : AnsiString();
  if (Browser->Execute()) ePath->Text = Browser->SelectedPath.get();
}

bool TfmProps::ControlOwnService(bool start) {
  if (Application->MessageBox(kWarningText, "Advarsel", MB_YESNO | MB_ICONEXCLAMATION) == IDNO) return false;
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (!manager) {
    Application->MessageBox(kScmOpenFailedText, "Feil", MB_OK | MB_ICONHAND);
    return false;
  }
  SC_HANDLE service = OpenServiceA(manager, ServiceName.c_str(), SERVICE_ALL_ACCESS);
  if (!service) {
    CloseServiceHandle(manager);
    return false;
  }
  bool accepted;
  if (start) {
    accepted = StartServiceA(service, 0, nullptr) != 0;
  } else {
    SERVICE_STATUS status{};
    accepted = ControlService(service, SERVICE_CONTROL_STOP, &status) != 0;
  }
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return accepted;
}

void TfmProps::btStartClick(TObject*) {
  if (ControlOwnService(true)) cbActive->Checked = true;
}

void TfmProps::btStopClick(TObject*) {
  if (ControlOwnService(false)) cbActive->Checked = false;
}

void TfmProps::eNameKeyPress(TObject*, char& Key) {
  if (IsRefusedNameChar(static_cast<unsigned char>(Key))) Key = 0;
}
