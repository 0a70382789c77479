// The link around a command upload: after the start command the device listens at
// 19200 baud, so the serial port is opened again at that rate, and at the end at
// the user's rate. A TCP/IP link with the baud list on "19200" (and no serial port
// open) is left as it is.
#include <QComboBox>

#include "app/LinkModeItems.h"
#include "app/TForm1.h"
#include "isp/UploadTiming.h"
#include "link/LinkFieldText.h"
#include "platform/MessageBoxes.h"
#include "platform/Pause.h"
#include "toolkit/TRadioGroup.h"

bool TForm1::UploadKeepsLink() const {
    return !link.serialOpen && RadioGroup1->ItemIndex() == kModeTcp && ComboBox4->currentIndex() == kUploadBaudItem;
}

bool TForm1::ReopenSerialLink(int baudItem) {
    link.Close();
    CloseSerialComponent();
    Pause(upload_timing::kReopenMs);
    link.baudRate = ComboBox4->itemText(baudItem).toUInt();
    link.linkMode = LinkSerial;
    // A name too long for the link's field is not cut down to another port.
    if (CopyLinkFieldText(link.portName, ComboBox2->currentText())) link.Open(0);
    if (link.serialOpen) return true;
    ShowMessage("Can't connect !!!!!!!", "Error", MsgIcon::Error);
    ShowLinkOpenFailure();
    SetConnectControlsEnabled(true);
    ShowConnectRow();
    return false;
}
