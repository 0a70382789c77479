#include "app/ToolApplication.h"

#include <exception>

#include "app/TForm1.h"
#include "toolkit/MessageBoxes.h"

void ShowException(const char* message) {
    ShowMessage(QString::fromUtf8(message), QString::fromUtf8(kMainCaption), MsgIcon::Error);
}

bool ToolApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        ShowException(e.what());
    } catch (...) {
        ShowException("");
    }
    return false;
}
