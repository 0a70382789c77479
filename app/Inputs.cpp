// Checks of the device address inputs.
#include <QCheckBox>
#include <QLineEdit>

#include "app/TForm1.h"
#include "isp/LoaderFrames.h"
#include "ncu/RelayedDeviceId.h"
#include "route/Route.h"
#include "platform/MessageBoxes.h"
#include "toolkit/TCSpinEdit.h"

namespace {
// A decimal integer that fits 32 bits, optionally signed, as the address text
// has always been read.
bool ParseDecimal(const QString& text, int32_t* out) {
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    if (ok) *out = value;
    return ok;
}

void ShowNotAnInteger(const QString& text) {
    ShowMessage(QString("'%1' is not a valid integer value").arg(text), QString::fromUtf8(kMainCaption),
                MsgIcon::Error);
}
}  // namespace

void TForm1::Device_IDChange() {
    // Tell the user at once; the text stays as typed and every operation checks
    // it again when it needs the address.
    const QString text = Device_ID->text();
    int32_t value = 0;
    if (!text.isEmpty() && !ParseDecimal(text, &value)) ShowNotAnInteger(text);
}

bool TForm1::DeviceIdValue(uint32_t* out) {
    const QString text = Device_ID->text();
    int32_t value = 0;
    if (!ParseDecimal(text, &value)) {
        ShowNotAnInteger(text);
        return false;
    }
    *out = static_cast<uint32_t>(value);
    return true;
}

bool TForm1::RelayedDeviceIdAccepted(int64_t deviceId) {
    return !RouteNow()->Relayed() || AcceptRelayedDeviceId(deviceId);
}

bool TForm1::LoaderDeviceIdAccepted(UpdateRoute route, int64_t deviceId) {
    const bool loader = route == UpdateRoute::LoaderSerial || route == UpdateRoute::LoaderTcp;
    return !loader || AcceptLoaderDeviceId(deviceId);
}

bool TForm1::LoaderDeviceIdAccepted(UpdateRoute route) {
    int32_t value = 0;
    if (!ParseDecimal(Device_ID->text(), &value)) return true;
    return LoaderDeviceIdAccepted(route, value);
}

bool TForm1::RelayedDeviceIdAccepted() {
    int32_t value = 0;
    if (!ParseDecimal(Device_ID->text(), &value)) return true;
    return RelayedDeviceIdAccepted(value);
}

void TForm1::Device_ID1Change() {
    if (Device_ID1->Value() >= 64) Device_ID1->SetValue(63);
}
