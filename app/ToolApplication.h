#pragma once
// The application object of the window program: an exception that escapes a
// handler is shown in a message box and the program goes on.
#include <QApplication>

class ToolApplication : public QApplication {
public:
    ToolApplication(int& argc, char** argv) : QApplication(argc, argv) {}
    bool notify(QObject* receiver, QEvent* event) override;
};

