// The ISP area of a loaded image and the cut at its erased tail.
#include <algorithm>
#include <cstring>

#include "app/TForm1.h"
#include "toolkit/MessageBoxes.h"

// Decoding is given the form's own file fields as targets; only the area's address and size go
// back to the caller.
bool TForm1::ParseMarkBlock(const uint8_t* data, size_t length, uint32_t* ispaddr, uint32_t* ispsize) {
    return DecodeMarkBlock(data, length, MarkBlockTargets{FileInfoItem, &FileInfoLength, &FileHardwareVersion},
                           ispaddr, ispsize);
}

// Only MarkArea changes the buffer: the area then starts at image[0] and the length is the area's.
// WholeImage and Stop leave image and length as they came.
IspAreaChoice TForm1::SelectIspArea(uint8_t* image, int32_t* length) {
    const uint32_t imageLength = static_cast<uint32_t>(std::max<int32_t>(*length, 0));
    uint32_t ispaddr = 0, ispsize = 0;
    if (!ParseMarkBlock(image, imageLength, &ispaddr, &ispsize)) {
        const MsgResult answer =
            ShowMessage("Can't find file mark !!! To continue ISP?", "WRONG", MsgIcon::Question, MsgButtons::YesNo);
        return answer == MsgResult::Yes ? IspAreaChoice::WholeImage : IspAreaChoice::Stop;
    }
    uint32_t areaSize = 0;
    // Has to come before the move, which uses ispaddr and areaSize without a check of its own.
    if (!IspAreaOf(imageLength, ispaddr, ispsize, &areaSize)) {
        ShowMessage("ispaddr and ispsize error !!!", "ERROR", MsgIcon::Error);
        return IspAreaChoice::Stop;
    }
    // Source and target overlap when ispaddr is smaller than the area, so memcpy would not do.
    std::memmove(image, image + ispaddr, areaSize);
    *length = static_cast<int32_t>(areaSize);
    return IspAreaChoice::MarkArea;
}

// The length is shortened only on Ok; a refusal shows its message and leaves it unchanged.
EndMarkResult TForm1::CheckEndMark(int model, const uint8_t* image, int32_t* length) {
    size_t cut = 0;
    const EndMarkResult r =
        CheckEndMarkRule(model, image, static_cast<size_t>(std::max<int32_t>(*length, 0)), &cut);
    if (r != EndMarkResult::Ok) {
        ShowMessage(EndMarkMessage(r), "Error", MsgIcon::Error);
        return r;
    }
    *length = static_cast<int32_t>(cut);
    return r;
}
