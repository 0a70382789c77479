// The version answers of every layout and route, the device-information item an
// update keeps, the type code tables and a text device's answer.
#include <QString>
#include <algorithm>
#include <cstdint>
#include <vector>

#include "FuzzInput.h"
#include "ident/DeviceCatalogue.h"
#include "ident/ModelFamilies.h"
#include "ident/VersionAnswer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    ident::VersionAnswerLayout layout;
    layout.relayed = in.Flag();
    layout.readMode = static_cast<ident::ReadMode>(in.Below(4));
    layout.replyKind = static_cast<uint8_t>(in.Below(3));
    layout.model = static_cast<int>(in.Below(families::kCount + 2)) - 1;
    layout.build = in.Choice();
    const bool timeClock = in.Flag();
    // A framed answer holds at most 1024 bytes.
    const std::vector<uint8_t> bytes = in.Bytes(1024);
    const ident::AnswerBytes answer(bytes.data(), bytes.size());

    const ident::VersionAnswerView view = ident::ViewVersionAnswer(answer, layout);
    using Table = ident::VersionAnswerView::TypeTable;
    if (!layout.relayed && layout.readMode == ident::ReadText) {
        FUZZ_CHECK(view.version.isEmpty() && view.typeTable == Table::None && !view.deviceName);
    } else {
        FUZZ_CHECK(view.version.startsWith('V'));
        // The device is named either by its own name or by its type code.
        FUZZ_CHECK(view.deviceName.has_value() != (view.typeTable != Table::None));
        FUZZ_CHECK(view.informationItem == (layout.replyKind == 2));
        if (view.deviceName && layout.relayed) FUZZ_CHECK(view.deviceName->size() <= 20);
    }
    switch (view.typeTable) {
    case Table::General: FUZZ_CHECK(!ident::GeneralDeviceText(view.typeCode, timeClock).isEmpty()); break;
    case Table::Mtz: FUZZ_CHECK(!ident::MtzDeviceText(view.typeCode).isEmpty()); break;
    case Table::Loader: FUZZ_CHECK(!ident::LoaderDeviceText(view.typeCode).isEmpty()); break;
    case Table::None: break;
    }

    // The item the update hands back: kept only when it fits the 32-byte record.
    const size_t lengthAt = layout.relayed ? ident::kRelayedLengthAt : ident::kDirectLengthAt;
    if (const auto item = ident::InformationItem(answer, 32, lengthAt)) {
        FUZZ_CHECK(item->size() == size_t{answer.At(lengthAt)} + 5 && item->size() <= 32);
        for (size_t i = 0; i < item->size(); ++i) FUZZ_CHECK((*item)[i] == answer.At(lengthAt - 1 + i));
    } else {
        FUZZ_CHECK(size_t{answer.At(lengthAt)} + 5 > 32);
    }

    // A text device's answer lands in a 50-byte buffer filled with 0xFF.
    uint8_t text[50];
    std::fill(std::begin(text), std::end(text), uint8_t{0xFF});
    std::copy_n(bytes.begin(), std::min(bytes.size(), sizeof text), text);
    const size_t shown = static_cast<size_t>(std::find(std::begin(text), std::end(text), uint8_t{0xFF}) - text);
    const std::optional<QString> line = ident::TextAnswerLine(text, sizeof text);
    FUZZ_CHECK(line.has_value() == (shown >= ident::kTextAnswerMinimum));
    if (line) FUZZ_CHECK(!line->contains('\r') && !line->contains('\n') && line->size() <= static_cast<qsizetype>(shown) + 1);
    return 0;
}
