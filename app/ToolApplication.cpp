/*
 * Wraps Qt's event delivery in a catch; a handler that threw counts as not having handled its
 * event.
 */
#include "app/ToolApplication.h"

#include <exception>

#include "app/TForm1.h"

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
