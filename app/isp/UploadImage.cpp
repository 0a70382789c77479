// The image of a command upload: loaded from Edit1's file, cut to its ISP area and
// at its erased tail; optionally the device's own information item instead of the
// file's.
#include <QCheckBox>
#include <algorithm>

#include "app/TForm1.h"
#include "toolkit/TRadioGroup.h"

namespace {
// Without a mark block the start step names no hardware: blanks.
constexpr size_t kBlankInfoBytes = 16;
}  // namespace

bool TForm1::PrepareUploadImage(int model) {
    if (!LoadImage(model)) {
        CloseOperationNcu();
        return false;
    }
    int32_t length = ImageLength;
    switch (SelectIspArea(ImageBuffer.data(), &length)) {
    case IspAreaChoice::Stop:
        // Nothing more goes to the device; the unit's connection is not kept open
        // for an upload that will not come.
        CloseOperationNcu();
        return false;
    case IspAreaChoice::WholeImage:
        MarkFound = 0;
        std::fill_n(UpdateLink.infoItem, kBlankInfoBytes, uint8_t{' '});
        break;
    case IspAreaChoice::MarkArea: MarkFound = 1; break;
    }
    ImageLength = length;

    const EndMarkResult cut = CheckEndMark(model, ImageBuffer.data(), &length);
    if (cut != EndMarkResult::Ok) {
        CloseOperationNcu();
        return false;
    }
    ImageLength = length;

    // Without the file's check the device is asked for its own information item,
    // which the start step then hands back (only with a mark, as always).
    if (ISP_File_Mark_Pass->isChecked() && !ISP_File_Mark_Pass->isHidden()) {
        ReadVersion(1);
        if (VersionReplyKind == 2) {
            const uint8_t n = static_cast<uint8_t>(std::min<size_t>(DeviceInfoLength, kFileInfoItemSize));
            std::copy_n(DeviceInfoRecord, n, UpdateLink.infoItem);
            UpdateLink.infoLength = n;
        }
        // Reading the version closes the unit's connection it used; the steps need it.
        if (NcuLinkActive == 1 && !NcuConnectionOpen()) NCU_Open();
    }
    return true;
}
