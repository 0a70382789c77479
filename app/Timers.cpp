// The window's timer ticks: the caption clock with its small countdowns, the
// "Please wait" animation, the live pause flag and the UDP wait countdown.
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QTime>
#include <QTimer>

#include "app/TForm1.h"

namespace {
// The time of day as the system writes it, with seconds and without a zone name.
QString TimeOfDayText() {
    const QLocale locale = QLocale::system();
    QString format = locale.timeFormat(QLocale::LongFormat);
    format.remove('t');
    return QTime::currentTime().toString(format.trimmed());
}
}  // namespace

QLabel* TForm1::WaitLabel(int index) const {
    QLabel* const labels[5] = {Label12, Label16, Label17, Label18, Label19};
    return index >= 0 && index < 5 ? labels[index] : nullptr;
}

void TForm1::SystemTimeTimer() {
    setWindowTitle(MainCaption + "  " + TimeOfDayText());
    if (!Timer1->isActive())
        for (int i = 0; i < 5; ++i) WaitLabel(i)->hide();
    // Two clicks on the About label only count as a pair while this window lasts.
    if (AboutClickWindow != 0) {
        if (AboutClickWindow == 1) AboutClickCount = 0;
        --AboutClickWindow;
    }
    // The card read button waits until the controller has finished clearing.
    if (CardButtonHoldTicks != 0) {
        if (CardButtonHoldTicks == 1) SetControlEnabled(Button8, true);
        --CardButtonHoldTicks;
    }
}

void TForm1::Timer1Timer() {
    for (int i = 0; i < 5; ++i) WaitLabel(i)->hide();
    const int shown = WaitLabelIndex++;
    if (QLabel* label = WaitLabel(shown)) label->show();
    if (shown >= 4) WaitLabelIndex = 0;
}

void TForm1::Timer2Timer() {
    Timer2Expired = 1;
    Timer2->stop();
}

void TForm1::Timer5Timer() {
    if (UdpWaitTicks > 0) --UdpWaitTicks;
}
