#pragma once
// The chooser behind the item dialog's "Browse...": one existing file or folder, in one window. A
// double click opens a folder; "Choose" takes the file or folder selected. The toolkit's native
// choosers take either files or folders, never both, so this one is the toolkit's own.
#include <QFileDialog>
#include <string>

class QLineEdit;

class SourceChooser : public QFileDialog {
public:
  // Opens at start: a folder or file there is selected, else its nearest existing folder, else home.
  SourceChooser(QWidget* parent, const std::string& start);
  // The file or folder chosen, as a local path; empty until one was.
  const std::string& Chosen() const { return chosen_; }

  void accept() override;

private:
  QLineEdit* Name_Field() const;

  std::string chosen_;
};

// The CD name proposed for a source: "\" and its last component as a level 1 name ("\" for the
// root folder).
std::string Proposed_CD_Name(const std::string& source);
