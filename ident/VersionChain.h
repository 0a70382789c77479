#pragma once
// The request chain of Read Version, written once for every route: the window's
// Read Version, the update's model check and the bus scan all run it, each over
// the asker of its route.
//
// Each route first asks for the device information (0x65). A device that does not
// give it is asked for its build number (0x78) and then for the basic answer
// (0x64), or its read mode's equivalent: WideFrame devices (1) 0x29, loader
// families their type (2) 0x04, which they are also asked for first. A text device
// is sent "v" CR. The result of the last request sent is the chain's result.
#include <QString>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "ident/ReadMode.h"
#include "link/ResultCodes.h"

namespace ident {

// The requests by what they ask for; each route has its own form of them.
enum class VersionQuery {
    Information,  // 0x65, the device-information answer
    BuildNumber,  // 0x78 (NarrowFrame and relayed routes)
    Basic,        // 0x64 (NarrowFrame and relayed routes)
    WideBasic,    // (1) 0x29 of the WideFrame devices
    LoaderType,   // (2) 0x04 of the loader families
    Text,         // "v" CR to a text device, which answers on its own time
};

// One request's outcome.
struct QueryAnswer {
    Result result;              // the carrier's number: it decides for Read Version
    bool answered = false;      // a valid reply of the address asked came, whatever its status
    uint8_t status = 0;         // its status (low 7 bits); 0: the device answered the request
    std::vector<uint8_t> data;  // the answer's data (a relayed answer lacks the device's first byte)
    QString linkLost;           // not "" when the link was lost: why

    bool Ok() const { return !result.Failed(); }
    uint8_t At(size_t i) const { return i < data.size() ? data[i] : 0; }
};

// Carries the requests of one route to an address.
class VersionAsker {
public:
    virtual ~VersionAsker() = default;
    virtual QueryAnswer Ask(uint32_t id, VersionQuery query) = 0;
};

struct VersionChainPlan {
    bool relayed = false;          // through a controller or a network control unit
    bool throughUnit = false;      // the unit rests after a build-number query that failed
    ReadMode readMode = ReadNarrow;  // straight to the device
    bool decimalMinor = false;     // the family's 0x65 answer is no device-information answer
    int attempts = 1;              // tries of each NarrowFrame or relayed request
    std::function<void(int ms)> pause;  // between tries, and the unit's rest
    // The bus scan asks nothing more of an address whose first request got no reply
    // at all, or once the link is lost; and a loader family's good first type
    // answer serves as its last.
    bool scan = false;
};

struct VersionChainResult {
    int replyKind = 0;          // 2: device information; 1: basic with build number; 0: basic
    Result result;              // of the last request sent
    QueryAnswer first;          // the answer to the first request
    QueryAnswer last;           // the answer to the last request
    std::optional<uint8_t> build;       // from a build-number answer
    std::optional<uint8_t> loaderType;  // the first type answer's type byte, when it was good
    QString linkLost;           // why the link was lost on the way; "" while it held
};

VersionChainResult RunVersionChain(VersionAsker& asker, const VersionChainPlan& plan, uint32_t id);

}  // namespace ident
