// The update button: picks the procedure for the selected family and link mode
// (network update, loader-based update or command upload), runs the checks the
// loader families need before their device is switched into its boot loader, and
// arms the loader-based update, which then runs on a thread of its own.
#include <QCheckBox>
#include <QPushButton>

#include "app/LinkModeItems.h"
#include "app/TForm1.h"
#include "ident/ExpectedTypeCodes.h"
#include "isp/UpdateRoute.h"
#include "platform/Interruption.h"
#include "platform/MessageBoxes.h"
#include "toolkit/TRadioGroup.h"
#include "toolkit/TStatusBar.h"

namespace {
const char* const kModelQuestion =
    "Incorrect model selection, please check again. Or you are sure to continute ISP updating?";
}  // namespace

UpdateRoute TForm1::UpdateRouteNow() const { return UpdateRouteIf(LinkConnected()); }

UpdateRoute TForm1::UpdateRouteIf(bool connected) const {
    UpdateRouteInputs in;
    in.model = rgModelSelect->ItemIndex();
    in.tcpMode = RadioGroup1->ItemIndex() == kModeTcp;
    in.converter = TCPIP_Converter->isChecked();
    in.wifi = cbWiFi->isChecked();
    in.riz = RIZ_CheckBox->isChecked();
    in.mtz2000 = MTZ2000_CheckBox->isChecked();
    in.connected = connected;
    return ChooseUpdateRoute(in);
}

void TForm1::DKV_XS_L_KClick() {
    // Reading the version and the message boxes let the window handle clicks while
    // the checks run; a second press then must not start a second update. An armed
    // loader-based update keeps its own hold until its hand-over has ended.
    const OperationScope op = OperationScope::Start(Operation);
    if (!op) return;
    BeginUpdateReport();
    RecordAs("update");

    StatusBar1->SetSimpleText(QString());
    if (!ImageContentAccepted()) return;
    const UpdateRoute route = UpdateRouteNow();
    if (route == UpdateRoute::NetworkUpdate) {
        // The device is asked at its IP address and command port: the link's own,
        // or else the IP and PORT boxes' (kept for the question after the transfer,
        // which closes the command link).
        VerifyOverCommandPort = LineOpen() || PointLinkAtCommandPort();
        NetworkUpdate();
        return;
    }

    // Every step, the version read of the model check included, goes by the relay.
    if (!RelayedDeviceIdAccepted()) return;
    if (!LoaderDeviceIdAccepted(route)) return;
    if (NcuLinkActive == 1) NCU_Open();
    if (!RequireOpenLine()) return;

    if (route == UpdateRoute::CommandUpload) {
        UploadByCommands();
        return;
    }
    // The model check reads the version: a device that already runs the expected
    // version is not switched into its loader.
    if (!CheckLoaderUpdate(rgModelSelect->ItemIndex())) return;
    if (route == UpdateRoute::LoaderSerial)
        ArmLoaderSerial();
    else
        ArmLoaderTcp();
}

bool TForm1::CheckLoaderUpdate(int model) {
    if (IsFirmwareCodeFamily(model) && !ReadFirmwareCode()) {
        ShowMessage("File Error!", "Error", MsgIcon::Error);
        // The unit connection opened for this press is not needed any more.
        CloseOperationNcu();
        return false;
    }

    // The model check: a device of another family would be switched into a loader
    // that does not fit it. Families 21 and 23 report no type of their own.
    const uint8_t type = ReadVersion(1);
    // A stop during the version read: the device is not switched into its loader.
    if (interruption::Requested()) return false;
    // What it runs before the update, for the verdict after it.
    RememberReadIdentity(type);
    if (!ident::DeviceTypeAccepted(model, type) &&
        ShowMessage(kModelQuestion, "System Message", MsgIcon::Question, MsgButtons::OkCancel) != MsgResult::Ok)
        return false;

    // The image must be readable, within the family's size, and built for the
    // device's hardware when its mark block names one.
    if (!ISP_File_Mark_Pass->isChecked()) {
        const int r = CheckImageFile();
        if (r < 0) {
            ShowMessage("File Error!", "Error", MsgIcon::Error);
            return false;
        }
        if (r == 0 && DeviceMajorVersion != FileHardwareVersion) {
            ShowMessage("This firmware is not match with current hardware!", "Error", MsgIcon::Error);
            return false;
        }
    }
    return true;
}
