/*
 * Creates the Qt application on the first call; argc and argv are static because Qt keeps
 * referring to them.
 */
#include "support/CoreApp.h"

#include <QCoreApplication>

void EnsureCoreApp() {
    if (QCoreApplication::instance()) return;
    static int argc = 1;
    static char name[] = "zentrup-engine-tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    (void)app;
}
