#pragma once
// The application object of the window program: an exception that escapes a
// handler is shown in a message box and the program goes on.
#include <QApplication>

class ToolApplication : public QApplication {
public:
    ToolApplication(int& argc, char** argv) : QApplication(argc, argv) {}
    bool notify(QObject* receiver, QEvent* event) override;
};

// Shows an exception's message the way the application shows every escaped
// exception (caption: the program's name, error icon).
void ShowException(const char* message);
