#include "dialogs/source_chooser.h"

#include <sys/stat.h>

#include <QAbstractItemView>
#include <QDialogButtonBox>
#include <QItemSelectionModel>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include "image/collect_names.h"
#include "platform/dialogkit/text_convert.h"

SourceChooser::SourceChooser(QWidget* parent, const std::string& start) : QFileDialog(parent) {
  setOption(QFileDialog::DontUseNativeDialog);
  setFileMode(QFileDialog::ExistingFile);
  setAcceptMode(QFileDialog::AcceptOpen);
  setWindowTitle("Choose a Source File or Folder");
  setLabelText(QFileDialog::Accept, "&Choose");
  setFilter(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
  QFileInfo at(To_QString(start.c_str()));
  while (!start.empty() && !at.exists() && at.absolutePath() != at.absoluteFilePath()) at.setFile(at.absolutePath());
  if (start.empty() || !at.exists()) {
    setDirectory(QDir::home());
  } else {
    setDirectory(at.absolutePath());
    selectFile(at.absoluteFilePath());
  }
  // The toolkit names its button "Open" while a folder is selected, as its accept would open it;
  // here it chooses the folder, and says so.
  auto* buttons = findChild<QDialogButtonBox*>();
  QPushButton* choose = buttons ? buttons->button(QDialogButtonBox::Open) : nullptr;
  if (!choose && buttons)
    for (QAbstractButton* b : buttons->buttons())
      if (buttons->buttonRole(b) == QDialogButtonBox::AcceptRole) choose = qobject_cast<QPushButton*>(b);
  if (choose) {
    const auto name_it = [choose] {
      choose->setText("&Choose");
      QTimer::singleShot(0, choose, [choose] { choose->setText("&Choose"); });
    };
    if (auto* name = Name_Field()) connect(name, &QLineEdit::textChanged, choose, name_it);
    connect(this, &QFileDialog::currentChanged, choose, name_it);
    for (auto* view : findChildren<QAbstractItemView*>())
      if (view->selectionModel()) connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, choose, name_it);
    connect(this, &QFileDialog::directoryEntered, choose, name_it);
  }
}

QLineEdit* SourceChooser::Name_Field() const { return findChild<QLineEdit*>("fileNameEdit"); }

void SourceChooser::accept() {
  // The name field holds what was clicked in the list or typed over it; the toolkit's own choice
  // would prefer a row still selected in the list to a path typed since.
  if (const QLineEdit* name = Name_Field(); name && !name->text().isEmpty()) {
    const QString typed = directory().absoluteFilePath(name->text());
    if (QFileInfo::exists(typed)) {
      chosen_ = QDir::cleanPath(typed).toUtf8().toStdString();
      QDialog::accept();
      return;
    }
  }
  const QStringList files = selectedFiles();
  if (files.size() == 1 && QFileInfo::exists(files[0])) {
    // A folder is chosen too, where the toolkit's own accept would open it.
    chosen_ = files[0].toUtf8().toStdString();
    QDialog::accept();
    return;
  }
  QFileDialog::accept();  // a name that does not exist: the toolkit says so
  if (result() == QDialog::Accepted && !selectedFiles().isEmpty()) chosen_ = selectedFiles()[0].toUtf8().toStdString();
}

std::string Proposed_CD_Name(const std::string& source) {
  std::string path = source;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty()) return "\\";
  struct stat st;
  const bool directory = stat(source.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  return "\\" + Level1_Name(name, directory);
}
