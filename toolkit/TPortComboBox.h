#pragma once
// The serial port box: its fixed names ("COM1".."COM22") followed by the device
// paths present on this machine, looked up again each time its list opens, so an
// adapter plugged in while the window is open shows up without a restart.
#include <QComboBox>
#include <QStringList>

#include "platform/SerialPortList.h"

class TPortComboBox : public QComboBox {
    Q_OBJECT
public:
    TPortComboBox(const QStringList& fixedNames, QWidget* parent = nullptr);
    // Where the present ports are looked for (a test points them at a fake tree).
    void SetPortRoots(const SerialPortRoots& roots) { roots_ = roots; }
    // Replaces the items after the fixed names with the device paths present now;
    // the chosen or typed text stays.
    void RefreshPresentPorts();
    void showPopup() override;

private:
    int fixedCount_;
    SerialPortRoots roots_;
};
