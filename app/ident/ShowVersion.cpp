// Showing what a Read Version run got: the device's name or designation in
// LabeledEdit1, its version in LabeledEdit2, a text device's answer in Edit2, and
// the facts the update keeps (the information item, the major version).
#include <QCheckBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QTimer>
#include <algorithm>
#include <cstring>

#include "app/TForm1.h"
#include "platform/Interruption.h"
#include "ident/ModelFamilies.h"
#include "app/ident/VersionRun.h"
#include "platform/Pause.h"
#include "toolkit/TLabeledEdit.h"

namespace {
constexpr int kTextAnswerWaitMs = 500;
constexpr int kTextShownPauseMs = 100;
// The live pause gives up after this many rounds of window messages.
constexpr int kLivePauseRounds = 65535;
}  // namespace

void TForm1::CopyDeviceInformation(const VersionRun& run) {
    if (!ISP_File_Mark_Pass->isChecked() || ISP_File_Mark_Pass->isHidden()) return;
    const size_t lengthAt = run.route == route::Kind::Direct ? ident::kDirectLengthAt : ident::kRelayedLengthAt;
    if (const auto item = ident::InformationItem(run.answer, sizeof DeviceInfoRecord, lengthAt)) {
        std::fill(std::begin(DeviceInfoRecord), std::end(DeviceInfoRecord), uint8_t{0});
        std::copy(item->begin(), item->end(), DeviceInfoRecord);
        DeviceInfoLength = static_cast<uint8_t>(item->size());
    } else {
        // A name too long for the record: keep no copy rather than a cut one or the
        // previous device's, so an upload cannot hand a wrong item to this device.
        std::fill(std::begin(DeviceInfoRecord), std::end(DeviceInfoRecord), uint8_t{0});
        DeviceInfoLength = 0;
    }
}

void TForm1::ShowVersionAnswer(VersionRun& run) {
    const bool relayed = run.route != route::Kind::Direct;
    if (!relayed && run.readMode == ident::ReadText) {
        ShowTextAnswer(run);
        return;
    }
    const ident::VersionAnswerView view =
        ident::ViewVersionAnswer(run.answer, {relayed, run.readMode, VersionReplyKind, run.model, run.build});
    if (view.deviceName) LabeledEdit1->SetText(*view.deviceName);
    switch (view.typeTable) {
    case ident::VersionAnswerView::TypeTable::General: CheckDevice(view.typeCode); break;
    case ident::VersionAnswerView::TypeTable::Mtz: Check_MTZ_Device(view.typeCode); break;
    case ident::VersionAnswerView::TypeTable::Loader: CheckLoaderDevice(view.typeCode); break;
    case ident::VersionAnswerView::TypeTable::None: break;
    }
    LabeledEdit2->SetText(view.version);
    if (view.informationItem) CopyDeviceInformation(run);
    if (view.majorVersion) DeviceMajorVersion = *view.majorVersion;
}

// The text terminal answers "v" CR with a line or two of text at its own pace; what
// has arrived after the wait is its answer.
void TForm1::ShowTextAnswer(VersionRun& run) {
    Pause(kTextAnswerWaitMs);
    // More than the buffer takes is no version answer: the read fails and the buffer
    // stays unfilled.
    link.ReadRaw(run.textAnswer, VersionRun::kTextAnswerSize);
    if (families::Of(run.model).slowTextAnswer) Pause(kTextAnswerWaitMs);
    if (const std::optional<QString> line = ident::TextAnswerLine(run.textAnswer, VersionRun::kTextAnswerSize)) {
        Edit2->setText(*line);
        Edit2->show();
        Timer2Pause(kTextShownPauseMs);
    }
    if (!families::Of(run.model).closesVersionDisplay) {
        // "x" takes the terminal out of its version display; it does not answer.
        std::fill(std::begin(run.textAnswer), std::end(run.textAnswer), uint8_t{0xFF});
        static const uint8_t kLeave = 'x';
        link.SendRaw(1, &kLeave);
    }
}

void TForm1::Timer2Pause(int milliseconds) {
    Timer2Expired = 0;
    Timer2->setInterval(milliseconds);
    Timer2->start();
    // Blocks in the event loop until Timer2Timer sets the flag (or someone stopped
    // the timer), letting every other window message run meanwhile.
    for (int rounds = 0; Timer2Expired == 0 && rounds < kLivePauseRounds && Timer2->isActive() &&
                         !interruption::Requested();
         ++rounds)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}
