// The SystemParameter page: the standby light and the key control of the device,
// read from the page and set by the engine in one go.
#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>

#include "app/TForm1.h"
#include "app/WindowHost.h"
#include "ident/ModelFamilies.h"
#include "maint/SystemParameterRun.h"
#include "route/Route.h"
#include "toolkit/TRadioGroup.h"

namespace {
constexpr int kKeysOpen = 0;
}  // namespace

void TForm1::SystemParameterContextPopup() {
    const bool hasLight = !families::Of(rgModelSelect->ItemIndex()).noStandbyLight;
    GroupBox2->setEnabled(hasLight);
    GREEN->setEnabled(hasLight);
    RED->setEnabled(hasLight);
}

void TForm1::BitBtn1Click() {
    const OperationScope op = OperationScope::Start(Operation);
    if (!op) return;
    RecordAs("params");
    if (!RelayedDeviceIdAccepted()) return;
    if (NcuLinkActive == 1) NCU_Open();
    if (!RequireOpenLine()) return;

    SystemParameterRequest request;
    if (!DeviceIdValue(&request.deviceId)) {
        CloseOperationNcu();
        return;
    }
    // The light only where the family has one; the key control always.
    if (GroupBox2->isEnabled()) request.greenLight = GREEN->isChecked();
    request.keysOpen = rg_Key_Control->ItemIndex() == kKeysOpen;

    WindowHost host(*this);
    const std::unique_ptr<route::Route> route = RouteNow();
    if (!SetSystemParameters(*route, host, request)) {
        CloseOperationNcu();
        SetControlEnabled(btnReadVersion, true);
    }
    CloseOperationNcu();
}
