#include "ident/ExpectedTypeCodes.h"

#include <algorithm>
#include <map>

namespace ident {
namespace {

// Gate units 10 and 35 share one board; 31 covers two reader generations.
const std::map<int, std::vector<uint8_t>>& Table() {
    static const std::map<int, std::vector<uint8_t>> table = {
        {10, {0xD1, 0x04, 0x05}},
        {11, {0xA1, 0xB1, 0xC1}},
        {12, {0xA2, 0xB2}},
        {29, {0xA6}},
        {30, {0x14}},
        {31, {0x11, 0x12, 0x13, 0x21, 0x22, 0x23}},
        {35, {0xD1, 0x04, 0x05}},
        {38, {0x06, 0x08}},
    };
    return table;
}

}  // namespace

const std::vector<uint8_t>* ExpectedTypeCodes(int model) {
    const auto it = Table().find(model);
    return it == Table().end() ? nullptr : &it->second;
}

bool DeviceTypeAccepted(int model, uint8_t typeCode) {
    const std::vector<uint8_t>* codes = ExpectedTypeCodes(model);
    return codes == nullptr || std::find(codes->begin(), codes->end(), typeCode) != codes->end();
}

}  // namespace ident
