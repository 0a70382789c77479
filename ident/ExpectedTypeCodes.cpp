/*
 * Checks a reported type code against the codes listed for the model's family.
 */
#include "ident/ExpectedTypeCodes.h"

#include <algorithm>

#include "ident/ModelFamilies.h"

namespace ident {

const std::span<const uint8_t>* ExpectedTypeCodes(int model) {
    const families::Family& f = families::Of(model);
    // An empty list becomes nullptr, meaning "not checked". The pointer leads into the static
    // family table and needs no release.
    return f.typeCodes.empty() ? nullptr : &f.typeCodes;
}

bool DeviceTypeAccepted(int model, uint8_t typeCode) {
    const std::span<const uint8_t>* codes = ExpectedTypeCodes(model);
    // Family 30 accepts only 0x14; family 21 lists no codes, so any code passes.
    return codes == nullptr || std::find(codes->begin(), codes->end(), typeCode) != codes->end();
}

}  // namespace ident
