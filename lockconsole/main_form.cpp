#include "main_form.h"

#include <memory>

#include "console_art.h"

TfmMain* fmMain = nullptr;

namespace {

const ResourceObject TFMMAIN = {
    "fmMain",
    "TfmMain",
    {{"Left", 192},
     {"Top", 107},
     {"ClientWidth", 488},
     {"ClientHeight", 228},
     {"Caption", "LockManager for Haldra (Zelta 8)"},
     {"Font.Charset", "DEFAULT_CHARSET"},
     {"Font.Color", "clWindowText"},
     {"Font.Height", -11},
     {"Font.Name", "MS Sans Serif"},
     {"Font.Style", ""},
     {"Icon", PictureData{"TIcon", console_art::kMainIcon, console_art::kMainIconSize}},
     {"Menu", "MainMenu1"},
     {"Position", "poScreenCenter"},
     {"PixelsPerInch", 96},
     {"TextHeight", 13}},
    {
        {"StatusBar1", "TStatusBar",
         {{"Left", 0}, {"Top", 209}, {"Width", 488}, {"Height", 19}, {"Panels", StringList{}}, {"SimplePanel", false}},
         {}},
        {"Panel1", "TPanel", {{"Left", 0}, {"Top", 73}, {"Width", 261}, {"Height", 136}, {"Align", "alClient"}}, {}},
        {"Panel2", "TPanel",
         {{"Left", 261}, {"Top", 73}, {"Width", 227}, {"Height", 136}, {"Align", "alRight"}},
         {
             {"btAdd", "TButton",
              {{"Left", 14},
               {"Top", 7},
               {"Width", 211},
               {"Height", 25},
               {"Caption", "&Legg til"},
               {"TabOrder", 0},
               {"OnClick", Handler(&TfmMain::btAddClick)}},
              {}},
             {"btDelete", "TButton",
              {{"Left", 14},
               {"Top", 69},
               {"Width", 211},
               {"Height", 25},
               {"Caption", "&Slett"},
               {"TabOrder", 1},
               {"OnClick", Handler(&TfmMain::btDeleteClick)}},
              {}},
             {"btClose", "TButton",
              {{"Left", 14},
               {"Top", 103},
               {"Width", 211},
               {"Height", 25},
               {"Caption", "&Avslutt"},
               {"TabOrder", 2},
               {"OnClick", Handler(&TfmMain::Avslutt1Click)}},
              {}},
             {"btEgensk", "TButton",
              {{"Left", 14},
               {"Top", 37},
               {"Width", 211},
               {"Height", 25},
               {"Caption", "&Egenskaper"},
               {"Enabled", false},
               {"TabOrder", 3},
               {"OnClick", Handler(&TfmMain::btEgenskClick)}},
              {}},
         }},
        {"Panel3", "TPanel",
         {{"Left", 0}, {"Top", 0}, {"Width", 488}, {"Height", 73}, {"Align", "alTop"}},
         {
             {"Image2", "TImage",
              {{"Left", 3},
               {"Top", 3},
               {"Width", 169},
               {"Height", 70},
               {"Picture.Data", PictureData{"TJPEGImage", console_art::kBannerJpeg, console_art::kBannerJpegSize}}},
              {}},
             {"Image1", "TImage",
              {{"Left", 277},
               {"Top", 4},
               {"Width", 211},
               {"Height", 70},
               {"Picture.Data", PictureData{"TBitmap", console_art::kBannerBmp, console_art::kBannerBmpSize}}},
              {}},
         }},
        {"MainMenu1", "TMainMenu",
         {},
         {
             {"Program1", "TMenuItem",
              {{"Caption", "&Program"}},
              {
                  {"Avslutt1", "TMenuItem", {{"Caption", "&Avslutt"}, {"OnClick", Handler(&TfmMain::Avslutt1Click)}}, {}},
              }},
         }},
        {"PopUp", "TPopupMenu",
         {},
         {
             {"puSlett", "TMenuItem", {{"Caption", "Slett"}, {"OnClick", Handler(&TfmMain::puSlettClick)}}, {}},
             {"N1", "TMenuItem", {{"Caption", "-"}}, {}},
             {"puEgensk", "TMenuItem", {{"Caption", "Egenskaper"}, {"OnClick", Handler(&TfmMain::puEgenskClick)}}, {}},
         }},
    }};

}  // namespace

void ProposeSettings(TLockManager* lm, int entries) {
  AnsiString name = "LockManager";
  if (entries > 0) name += IntToStr(entries);
  lm->SetManagerName(name);
  lm->SetFileLimit(400);
  lm->SetQueueLimit(512);
  lm->SetUserLimit(32);
  lm->SetInstallPath("C:\\" + name);
  lm->SetSocketText(entries < 1 ? AnsiString("0") : IntToStr(entries + 2152));
}

TfmMain::TfmMain(TComponent* Owner) : TForm(Owner, TFMMAIN) {
  Managers = new TLockManagers(this);
  Managers->Parent = Panel1;
  Managers->Align = alClient;
  Application->Title = "Lockconsole";
  Managers->LoadLms();
  StartDir = GetCurrentDir();
  int entries = Managers->Items->Count;
  if (entries == 0) {
    for (int i = 0; i <= ParamCount(); ++i) {
      if (LowerCase(ParamStr(i)) == "/a" || LowerCase(ParamStr(i)) == "-a") {
        auto lm = std::make_unique<TLockManager>();
        ProposeSettings(lm.get(), Managers->Items->Count);
        Managers->Add(lm.get());
        lm.reset();
        Application->Terminate();
      }
    }
  }
}

TfmMain::~TfmMain() = default;

void TfmMain::btAddClick(TObject*) {
  auto lm = std::make_unique<TLockManager>();
  ProposeSettings(lm.get(), Managers->Items->Count);
  if (Managers->Edit(lm.get(), true)) Managers->Add(lm.get());
}

void TfmMain::btEgenskClick(TObject* Sender) { puEgenskClick(Sender); }

void TfmMain::puEgenskClick(TObject*) {
  if (TLockManager* lm = Managers->GetCurrent()) Managers->Edit(lm, false);
}

void TfmMain::btDeleteClick(TObject*) { Managers->Delete(Managers->ItemIndex); }

void TfmMain::puSlettClick(TObject*) { Managers->Delete(Managers->ItemIndex); }

void TfmMain::Avslutt1Click(TObject*) { Close(); }
