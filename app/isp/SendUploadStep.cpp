// Sending one step of the command upload by the route and command family fixed for
// the run.
#include <QCheckBox>
#include <QComboBox>
#include <algorithm>

#include "app/TForm1.h"
#include "ident/ModelFamilies.h"
#include "link/ResultCodes.h"
#include "route/Route.h"
#include "toolkit/TRadioGroup.h"

Result TForm1::SendUploadStep(UploadStep step, UploadRouting routing, int mode, const UploadStepArgs& args) {
    UploadContext context;
    // The address is read at every step; the upload refuses a text that is no number
    // before its first step, so this only guards against a change in between.
    if (!DeviceIdValue(&context.deviceId)) return LinkResult(rc::BadMode);
    context.model = rgModelSelect->ItemIndex();
    context.controllerAddress = static_cast<uint32_t>(std::max(RIZ_ID->currentIndex(), 0));
    context.mtz2000 = MTZ2000_CheckBox->isChecked();
    context.markFound = MarkFound;
    const size_t itemLength = std::min<size_t>(FileInfoLength, kFileInfoItemSize);
    context.fileInfo.assign(FileInfoItem, FileInfoItem + itemLength);

    if (routing == UploadRouting::Direct && families::Of(context.model).namedUpload) {
        // The name record is built afresh at every size attempt, with its message
        // when the name is too long (the step then goes out without data).
        if (step == UploadStep::Size) {
            BuildNameRecord(args.imageLength, &NameRecord);
            context.nameRecord = NameRecord;
        }
        context.uploadName.assign(UploadFileName.begin(), UploadFileName.end());
    }

    const UploadWire w = EncodeUploadStep(step, routing, mode, context, args);
    const auto size = static_cast<uint32_t>(w.data.size());
    int32_t deviceError = 0;  // a WideFrame's own error number is not used by the upload
    switch (w.carrier) {
    case UploadWire::Nothing: return LinkResult(rc::OK);
    case UploadWire::Narrow:
        return LinkResult(link.TransactNarrow(w.address, w.command, w.sub, size, w.data.data(), w.timeoutMs));
    case UploadWire::Wide:
        return LinkResult(link.TransactWide(w.address, w.command, w.sub, size, w.data.data(), w.timeoutMs, &deviceError));
    case UploadWire::RawSend: return LinkResult(link.SendRaw(size, w.data.data()));
    case UploadWire::RawWrite: return LinkResult(link.WriteRaw(w.data.data(), size));
    case UploadWire::Controller:
    case UploadWire::Ncu:
        // The relay block goes by the route the boxes choose.
        return RouteNow()->RelayBlock(w.data, {w.timeoutMs, w.timeoutSeconds}).result;
    }
    return LinkResult(rc::BadMode);
}
