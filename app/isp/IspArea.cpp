// The ISP area of a loaded image and the cut at its erased tail.
#include <algorithm>

#include "app/TForm1.h"
#include "platform/MessageBoxes.h"

// Decodes an image's mark block into the window's fields and narrows the image length to the part
// to be sent. SelectIspArea and CheckEndMark both take the length in and out through a pointer,
// and write it back only when they accept the image.
bool TForm1::ParseMarkBlock(const uint8_t* data, size_t length, uint32_t* ispaddr, uint32_t* ispsize) {
    return DecodeMarkBlock(data, length, MarkBlockTargets{UpdateLink.infoItem, &UpdateLink.infoLength, &FileHardwareVersion},
                           ispaddr, ispsize);
}

IspAreaChoice TForm1::SelectIspArea(uint8_t* image, int32_t* length) {
    // A negative length counts as 0; cast directly, -1 would become 4294967295.
    uint32_t areaLength = static_cast<uint32_t>(std::max<int32_t>(*length, 0));
    switch (TakeMarkArea(image, &areaLength, MarkBlockTargets{UpdateLink.infoItem, &UpdateLink.infoLength, &FileHardwareVersion})) {
    case MarkAreaResult::NoMark: {
        const MsgResult answer =
            ShowMessage("Can't find file mark !!! To continue ISP?", "WRONG", MsgIcon::Question, MsgButtons::YesNo);
        // Yes continues with the length unchanged; a bad area below stops without asking.
        return answer == MsgResult::Yes ? IspAreaChoice::WholeImage : IspAreaChoice::Stop;
    }
    case MarkAreaResult::BadArea:
        ShowMessage("ispaddr and ispsize error !!!", "ERROR", MsgIcon::Error);
        return IspAreaChoice::Stop;
    case MarkAreaResult::Area: break;
    }
    *length = static_cast<int32_t>(areaLength);
    return IspAreaChoice::MarkArea;
}

EndMarkResult TForm1::CheckEndMark(int model, const uint8_t* image, int32_t* length) {
    size_t cut = 0;
    const EndMarkResult r =
        CheckEndMarkRule(model, image, static_cast<size_t>(std::max<int32_t>(*length, 0)), &cut);
    if (r != EndMarkResult::Ok) {
        ShowMessage(EndMarkMessage(r), "Error", MsgIcon::Error);
        return r;
    }
    *length = static_cast<int32_t>(cut);
    // Here *length is the cut position; a failed check returns earlier and leaves it untouched.
    return r;
}
