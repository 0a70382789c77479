#pragma once
// The one QCoreApplication an engine test needs for timers and the event loop,
// created on first use and kept until the process ends. A window test's
// QApplication (EnsureQtApp) serves as well when it came first.
void EnsureCoreApp();
