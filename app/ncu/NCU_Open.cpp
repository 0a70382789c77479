// Opening the connection to a network control unit for one operation.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>

#include "app/TForm1.h"
#include "platform/Settings.h"
#include "route/Route.h"
#include "platform/MessageBoxes.h"
#include "platform/Pause.h"

namespace {
constexpr uint32_t kNcuConnectTimeoutSeconds = 5;
}

void TForm1::NCU_Open() {
    if (!NCU_CheckBox->isChecked()) return;
    // The unit takes over the route: a direct link still open is closed first.
    if (link.serialOpen || link.tcpOpen) {
        link.Close();
        CloseSerialComponent();
        Pause(500);
    }
    const QByteArray address = IP->currentText().toLatin1();
    const QByteArray accessCode = settings::NcuAccessCode().toUtf8();
    const Result login =
        route::UnitRoute(ncu, link).Login(address.constData(), accessCode.constData(), kNcuConnectTimeoutSeconds);
    if (login.Failed()) ShowNumberedFailure(login, "Can't connect !", MsgIcon::Error);
}
