#pragma once
// The model check of the loader-based update: which device type codes (as Read
// Version returns them) each loader family accepts without asking the user.
#include <cstdint>
#include <span>

namespace ident {

// The codes family `model` accepts (from the family table); nullptr for a family
// whose type is not checked (the loader families that report no code of their own,
// and every family that is not updated through a loader).
const std::span<const uint8_t>* ExpectedTypeCodes(int model);

// True when the update may go on without asking: the family is not checked, or the
// device reported one of its codes.
bool DeviceTypeAccepted(int model, uint8_t typeCode);

}  // namespace ident
