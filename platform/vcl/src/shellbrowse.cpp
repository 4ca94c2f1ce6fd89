#include "vcl/shellbrowse.h"

#include <dirent.h>
#include <sys/stat.h>

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QPointer>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <string>
#include <vector>

#include "script.h"
#include "vcl/ansi.h"
#include "vcl/resource.h"
#include "vcl/sysutils.h"
#include "widgets.h"
#include "win32/machine.h"

namespace vcl {

namespace {

constexpr int kWindowsPath = Qt::UserRole;
constexpr int kHostPath = Qt::UserRole + 1;
constexpr int kFilled = Qt::UserRole + 2;

bool IsFolder(const std::string& host) {
  struct stat st {};
  return stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Folder names byte for byte, as the path mapping keeps them, in the order
// Windows lists them (letters without regard to case).
std::vector<std::string> SubFolders(const std::string& host) {
  std::vector<std::string> names;
  if (DIR* d = opendir(host.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n == "." || n == ".." || !IsFolder(host + "/" + n)) continue;
      names.push_back(n);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    std::string la = LowerCase(a), lb = LowerCase(b);
    return la != lb ? la < lb : a < b;
  });
  return names;
}

QTreeWidgetItem* NewItem(const std::string& text, const std::string& windowsPath, const std::string& hostPath) {
  auto* item = new QTreeWidgetItem(QStringList(ToQt(text)));
  item->setData(0, kWindowsPath, QByteArray::fromStdString(windowsPath));
  item->setData(0, kHostPath, QByteArray::fromStdString(hostPath));
  item->setChildIndicatorPolicy(SubFolders(hostPath).empty() ? QTreeWidgetItem::DontShowIndicator
                                                              : QTreeWidgetItem::ShowIndicator);
  return item;
}

void Fill(QTreeWidgetItem* item) {
  if (item->data(0, kFilled).toBool()) return;
  item->setData(0, kFilled, true);
  std::string windowsPath = item->data(0, kWindowsPath).toByteArray().toStdString();
  std::string host = item->data(0, kHostPath).toByteArray().toStdString();
  if (!windowsPath.empty() && windowsPath.back() != '\\') windowsPath += '\\';
  for (const std::string& n : SubFolders(host)) item->addChild(NewItem(n, windowsPath + n, host + "/" + n));
}

class FolderBrowser : public QDialog {
 public:
  FolderBrowser(QWidget* owner, const std::string& caption, bool sizeable, TShellFolder rootFolder)
      : QDialog(owner) {
    setWindowTitle(ToQt(caption));
    auto* layout = new QVBoxLayout(this);
    tree_ = new QTreeWidget(this);
    tree_->setHeaderHidden(true);
    tree_->setRootIsDecorated(true);
    layout->addWidget(tree_);
    auto* buttons = new QDialogButtonBox(this);
    ok_ = new QPushButton("OK");
    auto* cancel = new QPushButton(ToQt("Avbryt"));
    buttons->addButton(ok_, QDialogButtonBox::ActionRole);
    buttons->addButton(cancel, QDialogButtonBox::ActionRole);
    ok_->setDefault(true);
    ok_->setEnabled(false);
    layout->addWidget(buttons);
    connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(tree_, &QTreeWidget::itemExpanded, this, [](QTreeWidgetItem* i) { Fill(i); });
    // The desktop is no folder of the file system: it cannot be chosen.
    connect(tree_, &QTreeWidget::itemSelectionChanged, this, [this] { ok_->setEnabled(!Chosen().empty()); });

    if (rootFolder == sfDesktop) {
      desktop_ = new QTreeWidgetItem(QStringList(ToQt("Skrivebord")));
      desktop_->setData(0, kFilled, true);
      tree_->addTopLevelItem(desktop_);
    }
    std::string root = win32MachineRoot();
    for (char letter = 'a'; letter <= 'z'; ++letter) {
      std::string host = root + "/drive_" + letter;
      if (!IsFolder(host)) continue;
      std::string drive = std::string(1, static_cast<char>(letter - 'a' + 'A')) + ":\\";
      if (desktop_)
        desktop_->addChild(NewItem(drive, drive, host));
      else
        tree_->addTopLevelItem(NewItem(drive, drive, host));
    }
    if (desktop_) desktop_->setExpanded(true);
    resize(320, 360);
    setSizeGripEnabled(sizeable);
    if (!sizeable) setFixedSize(size());
  }

  // Opens the tree down to the folder and selects it, when it lies on a drive.
  void Select(const std::string& windowsPath) {
    if (windowsPath.empty()) return;
    std::string host = win32HostPath(windowsPath.c_str());
    std::string root = win32MachineRoot() + "/drive_";
    if (host.empty() || !IsFolder(host) || host.compare(0, root.size(), root) != 0 || host.size() < root.size() + 1)
      return;
    std::string drive = std::string(1, static_cast<char>(std::toupper(host[root.size()]))) + ":\\";
    std::string rest = host.substr(root.size() + 1);
    QTreeWidgetItem* at = nullptr;
    int drives = desktop_ ? desktop_->childCount() : tree_->topLevelItemCount();
    for (int i = 0; i < drives; ++i) {
      QTreeWidgetItem* item = desktop_ ? desktop_->child(i) : tree_->topLevelItem(i);
      if (item->data(0, kWindowsPath).toByteArray().toStdString() == drive) at = item;
    }
    size_t pos = 0;
    while (at && pos < rest.size()) {
      size_t next = rest.find('/', pos + 1);
      std::string name = rest.substr(pos + 1, next == std::string::npos ? std::string::npos : next - pos - 1);
      pos = next == std::string::npos ? rest.size() : next;
      if (name.empty()) continue;
      Fill(at);
      QTreeWidgetItem* found = nullptr;
      for (int i = 0; i < at->childCount() && !found; ++i) {
        std::string h = at->child(i)->data(0, kHostPath).toByteArray().toStdString();
        if (h.substr(h.find_last_of('/') + 1) == name) found = at->child(i);
      }
      at->setExpanded(true);
      at = found;
    }
    if (at) {
      tree_->setCurrentItem(at);
      tree_->scrollToItem(at);
    }
  }

  std::string Chosen() const {
    auto sel = tree_->selectedItems();
    return sel.isEmpty() ? std::string() : sel.front()->data(0, kWindowsPath).toByteArray().toStdString();
  }

 private:
  QTreeWidget* tree_;
  QPushButton* ok_;
  QTreeWidgetItem* desktop_ = nullptr;  // the root, when the tree starts at the desktop
};

}  // namespace

TLMDShellBrowseDialog::TLMDShellBrowseDialog(TComponent* AOwner) : TComponent(AOwner) {}

bool TLMDShellBrowseDialog::Execute() {
  auto& script = detail::Script();
  if (script.active) {
    testing::BrowseCall call{selectedPath_, false, ""};
    if (!script.browseAnswers.empty()) {
      std::optional<std::string> answer = std::move(script.browseAnswers.front());
      script.browseAnswers.pop_front();
      if (answer) {
        call.confirmed = true;
        call.chosen = *answer;
        selectedPath_ = *answer;
      }
    } else {
      detail::Unanswered("folder browser opened with \"" + selectedPath_ + "\"");
    }
    script.browseCalls.push_back(call);
    return call.confirmed;
  }
  detail::EnsureToolkit();
  if (QGuiApplication::platformName() == "offscreen") return false;

  QPointer<QWidget> owner = detail::ModalOwner(nullptr);
  FolderBrowser browser(owner, caption_, options_.count(doSizeable) > 0, rootFolder_);
  browser.Select(selectedPath_);
  bool confirmed = browser.exec() == QDialog::Accepted && !browser.Chosen().empty();
  detail::ReactivateOwner(owner);
  if (confirmed) selectedPath_ = browser.Chosen();
  return confirmed;
}

void TLMDShellBrowseDialog::ApplyProperty(const std::string& name, const PropValue& value, ResourceLoader& loader) {
  if (name == "RootFolder") {
    std::string f = PropString(value, name);
    if (f == "sfDesktop")
      rootFolder_ = sfDesktop;
    else if (f == "sfDrives")
      rootFolder_ = sfDrives;
    else
      throw Exception("Invalid RootFolder value " + f);
  } else if (name == "Options") {
    auto names = std::get_if<StringList>(&value);
    if (!names) throw Exception("Options needs a list of option names");
    TBrowseOptions options;
    for (const char* n : *names) {
      std::string o = n ? n : "";
      if (o != "doSizeable") throw Exception("Invalid Options value " + o);
      options.insert(doSizeable);
    }
    options_ = options;
  } else if (name == "SelectedPath") {
    selectedPath_ = PropString(value, name);
  } else if (name == "Caption") {
    caption_ = PropString(value, name);
  } else {
    TComponent::ApplyProperty(name, value, loader);
  }
}

}  // namespace vcl
