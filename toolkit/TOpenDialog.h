#pragma once
// A file-open dialog configured like the window's design: a filter in the
// "description|pattern|description|pattern" form, and the chosen file's path.
//
// Every dialog asks through one process-wide service, like the message boxes:
// the window shows QFileDialog, tests answer from a script (a path or a
// cancel), and the command line never opens one.
#include <QString>
#include <deque>
#include <optional>
#include <vector>

class QWidget;

// What a dialog asks for: the file it starts on and its filter, both in the
// design form and in the form QFileDialog takes.
struct FileDialogRequest {
    QString fileName;
    QString filter;
    QString dialogFilter;
};

class FileDialogService {
public:
    virtual ~FileDialogService() = default;
    // The chosen path, or nothing when the user cancelled.
    virtual std::optional<QString> AskOpenFileName(QWidget* parent, const FileDialogRequest& request) = 0;
    // Where to save a file (an export); nothing when cancelled. A service without
    // a person to ask cancels.
    virtual std::optional<QString> AskSaveFileName(QWidget*, const FileDialogRequest&) { return std::nullopt; }
};

// The service in use; the window's QFileDialog unless one was installed.
FileDialogService& FileDialogs();
// Installs a service (nullptr goes back to the window form). The caller keeps ownership.
void SetFileDialogService(FileDialogService* service);

// QFileDialog on the user's screen.
class WindowFileDialogs : public FileDialogService {
public:
    std::optional<QString> AskOpenFileName(QWidget* parent, const FileDialogRequest& request) override;
    std::optional<QString> AskSaveFileName(QWidget* parent, const FileDialogRequest& request) override;
};

// Keeps every request; answers from the script first to last, then cancels.
class ScriptedFileDialogs : public FileDialogService {
public:
    std::optional<QString> AskOpenFileName(QWidget* parent, const FileDialogRequest& request) override;
    // Save dialogs take their answers from the same script.
    std::optional<QString> AskSaveFileName(QWidget* parent, const FileDialogRequest& request) override {
        return AskOpenFileName(parent, request);
    }
    std::vector<FileDialogRequest> asked;
    std::deque<std::optional<QString>> answers;   // std::nullopt is a cancel
};

// Installs a service for the lifetime of the guard.
class ScopedFileDialogService {
public:
    explicit ScopedFileDialogService(FileDialogService* s);
    ~ScopedFileDialogService();
    ScopedFileDialogService(const ScopedFileDialogService&) = delete;
    ScopedFileDialogService& operator=(const ScopedFileDialogService&) = delete;
private:
    FileDialogService* previous_;
};

class TOpenDialog {
public:
    explicit TOpenDialog(const QString& filter) : Filter(filter) {}

    // Asks the user for an existing file; true and FileName set when confirmed.
    // A cancel leaves FileName as it was.
    bool Execute(QWidget* parent);

    // The filter as the file dialog takes it: "description (patterns);;...".
    // "*.*" becomes "*" so that names without an extension are listed too.
    QString DialogFilter() const;

    QString Filter;
    QString FileName;
};
