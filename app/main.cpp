// zentrup-tool: the service tool's window.
//
// ZENTRUP_SCREENSHOT=/path.png saves a picture of the window a second after it
// is shown and quits (used to check the look on a virtual display).
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <exception>

#include "app/TForm1.h"
#include "app/ToolApplication.h"

int main(int argc, char** argv) {
    ToolApplication app(argc, argv);
    // The plain look of a Windows-era service tool; the platform style if unavailable.
    QApplication::setStyle("Windows");
    try {
        TForm1 form;
        // Centred on the desktop.
        if (QScreen* screen = QGuiApplication::primaryScreen())
            form.move(screen->availableGeometry().center() - form.rect().center());
        form.show();

        const QString shot = qEnvironmentVariable("ZENTRUP_SCREENSHOT");
        if (!shot.isEmpty()) {
            QTimer::singleShot(1000, &form, [&form, shot] {
                form.grab().save(shot);
                QApplication::quit();
            });
        }
        return app.exec();
    } catch (const std::exception& e) {
        ShowException(e.what());
    } catch (...) {
        ShowException("");
    }
    return 1;
}
