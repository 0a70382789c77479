#include "app/isp/WindowBatch.h"
#include "maint/InitializeDevice.h"

#include <QCheckBox>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <algorithm>
#include <utility>
#include <vector>

#include "app/TForm1.h"
#include "isp/ImageLoad.h"
#include "link/ResultCodes.h"
#include "platform/MessageBoxes.h"
#include "toolkit/TRadioGroup.h"

std::optional<bool> PressAndWaitForUpdate(TForm1& form, const std::function<void()>& press,
                                          const std::function<void(QEventLoop&)>& waiting) {
    // The button runs the network update or the command upload to its end; a
    // loader-based update it only arms, and the engine then runs on Timer3's
    // ticks: the event loop runs until the update reports its end.
    bool finished = false;
    bool succeeded = false;
    QEventLoop loop;
    QObject::connect(&form, &TForm1::UpdateFinished, &loop, [&](bool ok) {
        finished = true;
        succeeded = ok;
        loop.quit();
    });
    if (waiting) waiting(loop);
    press();
    if (!finished && form.UpdatePending) loop.exec();
    if (!finished && form.UpdatePending) return std::nullopt;
    return succeeded;
}

bool UpdateImageAccepted(TForm1& form, UpdateRoute route) {
    const int model = form.rgModelSelect->ItemIndex();
    if (!form.ImageContentAccepted()) return false;
    if (route == UpdateRoute::LoaderSerial || route == UpdateRoute::LoaderTcp) {
        if (IsFirmwareCodeFamily(model) && !form.ReadFirmwareCode()) {
            ShowMessage("File Error!", "Error", MsgIcon::Error);
            return false;
        }
        if (!form.ISP_File_Mark_Pass->isChecked() && form.CheckImageFile() < 0) {
            ShowMessage("File Error!", "Error", MsgIcon::Error);
            return false;
        }
    }
    // The image as the command upload takes it (also after a loader has run).
    if (!form.LoadImage(model)) return false;
    int32_t length = form.ImageLength;
    if (form.SelectIspArea(form.ImageBuffer.data(), &length) == IspAreaChoice::Stop) return false;
    return form.CheckEndMark(model, form.ImageBuffer.data(), &length) == EndMarkResult::Ok;
}

// Passes every box on to the service in use and keeps what one device's update
// showed: its last box, and whether it failed (an error or warning box, or a
// declined question), as the single update's result would count it.
//
// A question that is the same for every device is asked once for the whole batch
// and its answer holds for each device after: a question about the file (asked
// before the first device) and Initialize's question. It says how many devices it
// covers. A question about one device (its model, say) is asked for that device.
//
// With `onlyWhatNeedsAnswering`, a box that only tells something during a
// device's update is not shown either: it is what the device's result says.
class DeviceBoxes : public MessageBoxService {
public:
    DeviceBoxes(MessageBoxService& shown, bool onlyWhatNeedsAnswering, size_t devices)
        : shown_(shown), onlyWhatNeedsAnswering_(onlyWhatNeedsAnswering), covered_(devices) {}
    MsgResult Show(const MessageBoxRequest& r) override {
        std::optional<MsgResult> answer = Answered(r);
        if (!answer) {
            const bool forEveryDevice = r.buttons != MsgButtons::Ok && (!devices_ || r.text == kInitializeQuestion);
            MessageBoxRequest asked = r;
            if (forEveryDevice && covered_ > 1) asked.text += QString(" (%1 devices)").arg(covered_);
            answer = shown_.Show(asked);
            if (forEveryDevice) answered_.push_back({r, *answer});
        }
        last_ = r.caption + ": " + r.text;
        if (BoxTellsFailure(r, *answer)) {
            failed_ = true;
            lastFailure_ = last_;
        }
        return *answer;
    }
    // `remaining`: this device and those after it, which a question asked now covers.
    void NextDevice(size_t remaining) {
        devices_ = true;
        covered_ = remaining;
        failed_ = false;
        last_.clear();
        lastFailure_.clear();
    }
    bool Failed() const { return failed_; }
    const QString& Last() const { return last_; }
    const QString& LastFailure() const { return lastFailure_; }

private:
    std::optional<MsgResult> Answered(const MessageBoxRequest& r) const {
        if (!devices_) return std::nullopt;
        if (onlyWhatNeedsAnswering_ && r.buttons == MsgButtons::Ok) return MsgResult::Ok;
        for (const auto& [asked, answer] : answered_)
            if (asked.text == r.text && asked.caption == r.caption && asked.buttons == r.buttons) return answer;
        return std::nullopt;
    }

    MessageBoxService& shown_;
    const bool onlyWhatNeedsAnswering_;
    size_t covered_;
    bool devices_ = false;  // the first device's turn has begun
    std::vector<std::pair<MessageBoxRequest, MsgResult>> answered_;
    bool failed_ = false;
    QString last_, lastFailure_;
};

namespace {

// The number of the failure box one device's update showed (Edit5 holds it), when
// it is the link's own: through a network control unit every update opens a
// connection of its own, and the number may be the unit's, which means something
// else.
std::optional<int> LinkFailureNumber(const TForm1& form) {
    if (form.NCU_CheckBox->isChecked()) return std::nullopt;
    bool ok = false;
    const int number = form.Edit5->text().toInt(&ok);
    return ok ? std::optional<int>(number) : std::nullopt;
}

}  // namespace

WindowBatch::WindowBatch(TForm1& form) : form_(form) {}

WindowBatch::~WindowBatch() = default;

WindowBatch::ListCheck WindowBatch::CheckList(const std::vector<uint32_t>& ids) {
    const UpdateRoute route = form_.UpdateRouteNow();
    if (route == UpdateRoute::NetworkUpdate) return ListCheck::NetworkUpdate;
    if (ids.empty()) return ListCheck::Accepted;
    // A relay carries one byte of each ID, and so does the boot loader's frame on
    // the loader routes: an ID they cannot carry refuses the whole list before the
    // first device.
    const uint32_t highest = *std::max_element(ids.begin(), ids.end());
    if (!form_.RelayedDeviceIdAccepted(highest)) return ListCheck::IdRefused;
    if (!form_.LoaderDeviceIdAccepted(route, highest)) return ListCheck::IdRefused;
    return ListCheck::Accepted;
}

bool WindowBatch::Begin() {
    if (!batch_) batch_ = OperationScope::Start(form_.Operation);
    return static_cast<bool>(batch_);
}

void WindowBatch::End() { batch_.Release(); }

std::optional<BatchSummary> WindowBatch::Run(const std::vector<uint32_t>& ids, BatchOptions options) {
    if (!Begin()) return std::nullopt;
    file_ = form_.Edit1->text();
    // Read once: every device's update checks and sends exactly these bytes.
    const auto held = std::make_shared<const ImageFile>(ReadImageFile(file_));
    image_ = held->bytes;
    form_.HeldImage = held;
    struct Release {
        TForm1& form;
        ~Release() { form.HeldImage.reset(); }
    } release{form_};
    abandoned_ = false;
    ids_ = ids;
    DeviceBoxes boxes(MessageBoxes(), onlyWhatNeedsAnswering_, ids.size());
    ScopedMessageBoxService useDeviceBoxes(&boxes);
    if (!UpdateImageAccepted(form_, form_.UpdateRouteNow())) return std::nullopt;

    boxes_ = &boxes;
    const BatchSummary summary = RunBatchUpdate(ids, *this, options);
    boxes_ = nullptr;
    return summary;
}

bool WindowBatch::ImageUnchanged() { return FileBytes(file_) == image_; }

void WindowBatch::BeginDevice(uint32_t id) {
    const auto at = std::find(ids_.begin(), ids_.end(), id);
    if (boxes_) boxes_->NextDevice(static_cast<size_t>(ids_.end() - at));
    form_.LastUpdate = FirmwareUpdateOutcome();  // nothing is known of this device yet
    form_.Edit5->clear();  // the number of this device's failure box, if it shows one
    form_.Device_ID->setText(QString::number(id));
}

bool WindowBatch::LinkConnected() { return form_.LinkConnected(); }

// As a person presses Connect again, or Disconnect on a dead link; inside the
// batch's hold.
void WindowBatch::Connect() { form_.ConnectLink(); }
void WindowBatch::Disconnect() { form_.ConnectLink(); }

DeviceUpdateOutcome WindowBatch::UpdateDevice(uint32_t) {
    OperationTurn turn(form_.Operation);
    const std::optional<bool> ended = PressAndWaitForUpdate(
        form_, [&] { turn.Press([&] { form_.DKV_XS_L_KClick(); }); }, [&](QEventLoop& loop) { Waiting(loop); });
    if (!ended) abandoned_ = true;
    return Outcome(ended.value_or(false) && !(boxes_ && boxes_->Failed()));
}

DeviceUpdateOutcome WindowBatch::DeviceNotReached(uint32_t) {
    DeviceUpdateOutcome o = Outcome(false);
    // The device was part of the batch: its update leaves a record as a press of
    // the button on a dead link would.
    if (form_.Records) {
        record::Entry e = form_.RecordOf("update");
        form_.RecordImage(e);
        e.result = "FAILED";
        e.detail = o.said;
        form_.Records->Keep(std::move(e));
    }
    return o;
}

bool WindowBatch::StopRequested() const { return abandoned_ || BatchHost::StopRequested(); }

DeviceUpdateOutcome WindowBatch::Outcome(bool updated) const {
    DeviceUpdateOutcome o;
    const UpdateVerification& v = form_.LastUpdate.verification;
    o.skipped = v.verdict() == Verdict::Skipped;
    o.updated = updated && !o.skipped;
    const UpdateVerification::Shown shown = v.ShownFor(form_.LastUpdate.WentThrough());
    o.versionBefore = shown.before;
    o.versionAfter = shown.after;
    o.verdict = shown.verdict;
    const QString last = boxes_ ? boxes_->Last() : QString();
    o.said = updated ? form_.StatusText() : boxes_ ? boxes_->LastFailure() : QString();
    if (o.said.isEmpty()) o.said = last;
    if (o.said.isEmpty()) o.said = form_.StatusText();
    if (!updated && !o.skipped) {
        // The facts the batch's retry rule decides on.
        o.linkResult = LinkFailureNumber(form_);
        if (o.linkResult) o.linkLost = LinkLossReason(*o.linkResult);
        o.imageTaken = form_.LastUpdate.WentThrough();
    }
    return o;
}
