// Finding a template among the scripts built into the program.
#include <QFile>
#include <QString>

#include "platform/dialogkit/dialog_template.h"
#include "support/error_queue.h"

namespace {
bool Same_Name(const std::string& a, const char* b) {
  return QString::fromStdString(a).compare(QString::fromUtf8(b), Qt::CaseInsensitive) == 0;
}

// Queues the specific reason, if there is one, before the general line, and returns -1 so that a
// caller can fail in one statement.
int Refuse(const char* name, const std::string& why) {
  if (!why.empty()) Program_Error(ErrQ, why.c_str());
  const std::string text = std::string("Unable to load dialog template ") + name;
  Program_Error(ErrQ, text.c_str());
  return -1;
}
}  // namespace

int Load_Template(const char* name, DialogTemplate& out) {
  if (!name || !*name) return Refuse("(none)", "");
  // Resource paths are case-sensitive, so the name is lowered first: "Main" opens
  // ":/templates/main.rc".
  const QString file = QStringLiteral(":/templates/") + QString::fromUtf8(name).toLower() + ".rc";
  QFile f(file);
  if (!f.open(QIODevice::ReadOnly)) return Refuse(name, "No template file " + file.toStdString());
  const std::string script = f.readAll().toStdString();
  std::vector<DialogTemplate> dialogs;
  std::string error;
  // The parser's error is prefixed with the script's path, less its leading ":/".
  if (Parse_Templates(script, dialogs, error) != 0)
    return Refuse(name, QString(file).remove(0, 2).toStdString() + " " + error);
  // A script may hold several dialogs; the first match ignoring case is moved out, and out stays
  // untouched on failure.
  for (DialogTemplate& d : dialogs) {
    if (Same_Name(d.Name, name)) {
      out = std::move(d);
      return 0;
    }
  }
  return Refuse(name, "No dialog " + std::string(name) + " in " + file.toStdString());
}
