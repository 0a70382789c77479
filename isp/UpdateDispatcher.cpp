// The update button: picks the procedure for the selected family and link mode
// (network update, loader-based update or command upload), runs the checks the
// loader families need before their device is switched into its boot loader, and
// arms the loader engine, which then runs on Timer3's ticks.
#include <QCheckBox>
#include <QPushButton>
#include <QTimer>

#include "app/TForm1.h"
#include "ident/ExpectedTypeCodes.h"
#include "isp/UpdateRoute.h"
#include "toolkit/MessageBoxes.h"
#include "toolkit/TRadioGroup.h"
#include "toolkit/TStatusBar.h"

namespace {
constexpr int kModeTcp = 1;
const char* const kModelQuestion =
    "Incorrect model selection, please check again. Or you are sure to continute ISP updating?";

// Marks the handler as running for as long as it is in scope.
class DispatchScope {
public:
    explicit DispatchScope(bool& running) : running_(running) { running_ = true; }
    ~DispatchScope() { running_ = false; }
    DispatchScope(const DispatchScope&) = delete;
    DispatchScope& operator=(const DispatchScope&) = delete;
private:
    bool& running_;
};
}  // namespace

UpdateRoute TForm1::UpdateRouteNow() const {
    UpdateRouteInputs in;
    in.model = rgModelSelect->ItemIndex();
    in.tcpMode = RadioGroup1->ItemIndex() == kModeTcp;
    in.converter = TCPIP_Converter->isChecked();
    in.wifi = cbWiFi->isChecked();
    in.riz = RIZ_CheckBox->isChecked();
    in.mtz2000 = MTZ2000_CheckBox->isChecked();
    // The connect button's caption is the window's own record of a connected link.
    in.connected = Button9->text() != "Connect";
    return ChooseUpdateRoute(in);
}

void TForm1::DKV_XS_L_KClick() {
    // Reading the version and the message boxes let the window handle clicks while
    // the checks run; a second press then must not start a second update.
    if (UpdateDispatchRunning) return;
    DispatchScope running(UpdateDispatchRunning);

    StatusBar1->SetSimpleText(QString());
    const UpdateRoute route = UpdateRouteNow();
    if (route == UpdateRoute::NetworkUpdate) {
        NetworkUpdate();
        return;
    }

    if (NcuLinkActive == 1) NCU_Open();
    if (!link.serialOpen && !link.tcpOpen && !NcuConnectionOpen()) {
        ShowMessage("Not connect !!!", "Error", MsgIcon::Error);
        Timer1->stop();
        return;
    }

    if (route == UpdateRoute::CommandUpload) {
        RunCommandUploadFromButton();
        return;
    }
    if (!CheckLoaderUpdate(rgModelSelect->ItemIndex())) return;
    if (route == UpdateRoute::LoaderSerial)
        ArmLoaderSerial();
    else
        ArmLoaderTcp();
}

void TForm1::RunCommandUploadFromButton() {
    // The upload runs to its end in here; the connection and the family stay as
    // they are until it has.
    Button9->setEnabled(false);
    rgTypeSelect_QJ->setEnabled(false);
    UploadByCommands();
    Button9->setEnabled(true);
    rgTypeSelect_QJ->setEnabled(true);
}

bool TForm1::CheckLoaderUpdate(int model) {
    if (IsFirmwareCodeFamily(model) && !ReadFirmwareCode()) {
        ShowMessage("File Error!", "Error", MsgIcon::Error);
        // The unit connection opened for this press is not needed any more.
        if (NCU_CheckBox->isChecked() && NcuConnectionOpen()) DisconnectNcu();
        Timer1->stop();
        return false;
    }

    // The model check: a device of another family would be switched into a loader
    // that does not fit it. Families 21 and 23 report no type of their own.
    const uint8_t type = ReadVersion(1);
    if (!ident::DeviceTypeAccepted(model, type) &&
        ShowMessage(kModelQuestion, "System Message", MsgIcon::Question, MsgButtons::OkCancel) != MsgResult::Ok)
        return false;

    // The image must be readable, within the family's size, and built for the
    // device's hardware when its mark block names one.
    if (!ISP_File_Mark_Pass->isChecked()) {
        const int r = CheckImageFile();
        if (r < 0) {
            ShowMessage("File Error!", "Error", MsgIcon::Error);
            Timer1->stop();
            return false;
        }
        if (r == 0 && DeviceMajorVersion != FileHardwareVersion) {
            ShowMessage("This firmware is not match with current hardware!", "Error", MsgIcon::Error);
            Timer1->stop();
            return false;
        }
    }
    return true;
}
