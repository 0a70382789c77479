#pragma once
// A file-open dialog configured like the window's design: a filter in the
// "description|pattern|description|pattern" form, and the chosen file's path.
#include <QString>

class QWidget;

class TOpenDialog {
public:
    explicit TOpenDialog(const QString& filter) : Filter(filter) {}

    // Asks the user for an existing file; true and FileName set when confirmed.
    bool Execute(QWidget* parent);

    // The filter as the file dialog takes it: "description (patterns);;...".
    // "*.*" becomes "*" so that names without an extension are listed too.
    QString DialogFilter() const;

    QString Filter;
    QString FileName;
};
