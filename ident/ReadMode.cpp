#include "ident/ReadMode.h"

#include "ident/ModelFamilies.h"

namespace ident {

ReadMode ReadModeFor(const ReadModeInputs& in) {
    switch (families::Of(in.model).versionRead) {
    case families::Form::Wide: return ReadWide;
    case families::Form::Loader: return ReadLoader;
    case families::Form::Text: return ReadText;
    case families::Form::ByWiring:
        // The QJ family serves readers behind a serial line (NarrowFrame), readers on
        // the network (WideFrame) and time terminals that answer in text: the frame
        // follows the wiring, a device behind a serial line (directly or through a
        // converter) speaks NarrowFrame, one on the network WideFrame.
        if (in.typeGroup == families::kTypeTW) return in.forUpdate ? ReadNarrow : ReadText;
        if (in.typeGroup == families::kTypeS || in.typeGroup == families::kTypeL)
            return in.tcpLink && !in.converter ? ReadWide : ReadNarrow;
        return ReadNarrow;
    case families::Form::None:
    case families::Form::Narrow: break;
    }
    return ReadNarrow;  // every other family, and no family selected
}

}  // namespace ident
