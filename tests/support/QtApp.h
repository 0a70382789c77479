#pragma once
// The one QApplication a test process needs for widgets and timers. Created on
// first use on Qt's offscreen platform (unless the environment chose another)
// and kept until the process ends.
void EnsureQtApp();
