/*
 * Asks for file paths through whichever service is installed. Execute hands the current name and
 * the converted filter to FileDialogs(), and g_service decides whether the Qt dialogs or a
 * replacement answers. The installed service is held by plain pointer, so it must stay alive until
 * another one or nullptr takes its place.
 */
#include "toolkit/TOpenDialog.h"

#include <QFileDialog>
#include <QStringList>

namespace {
WindowFileDialogs g_windowDialogs;
FileDialogService* g_service = nullptr;
}  // namespace

FileDialogService& FileDialogs() { return g_service ? *g_service : g_windowDialogs; }
void SetFileDialogService(FileDialogService* service) { g_service = service; }

std::optional<QString> WindowFileDialogs::AskOpenFileName(QWidget* parent, const FileDialogRequest& request) {
    const QString chosen = QFileDialog::getOpenFileName(parent, QString(), request.fileName, request.dialogFilter);
    // Qt reports a cancel as an empty string.
    if (chosen.isEmpty()) return std::nullopt;
    return chosen;
}

std::optional<QString> WindowFileDialogs::AskSaveFileName(QWidget* parent, const FileDialogRequest& request) {
    const QString chosen = QFileDialog::getSaveFileName(parent, QString(), request.fileName, request.dialogFilter);
    if (chosen.isEmpty()) return std::nullopt;
    return chosen;
}

std::optional<QString> ScriptedFileDialogs::AskOpenFileName(QWidget*, const FileDialogRequest& request) {
    asked.push_back(request);
    if (answers.empty()) return std::nullopt;
    std::optional<QString> answer = answers.front();
    answers.pop_front();
    return answer;
}

// Remembering the previous service lets guards nest, provided they end in the reverse order of
// their creation.
ScopedFileDialogService::ScopedFileDialogService(FileDialogService* s) : previous_(g_service) { g_service = s; }
ScopedFileDialogService::~ScopedFileDialogService() { g_service = previous_; }

QString TOpenDialog::DialogFilter() const {
    const QStringList parts = Filter.split('|');
    QStringList entries;
    // Parts are taken in pairs, and a last description without a pattern is dropped.
    // "Hex|*.hex;*.h86|All|*.*" becomes "Hex (*.hex *.h86);;All (*)".
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        QString patterns = parts[i + 1];
        patterns.replace(';', ' ');
        if (patterns.trimmed() == "*.*") patterns = "*";
        entries << QString("%1 (%2)").arg(parts[i], patterns);
    }
    return entries.join(";;");
}

bool TOpenDialog::Execute(QWidget* parent) {
    const std::optional<QString> chosen =
        FileDialogs().AskOpenFileName(parent, FileDialogRequest{FileName, Filter, DialogFilter()});
    if (!chosen || chosen->isEmpty()) return false;
    FileName = *chosen;
    return true;
}
