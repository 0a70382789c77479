#include "maint/InitializeForms.h"

#include <algorithm>
#include <cstring>

#include "ident/ModelFamilies.h"

InitializeForm InitializeFormFor(route::Kind route, int model, int typeGroup) {
    if (route == route::Kind::Controller) return InitializeForm::ControllerRelay;
    if (route == route::Kind::Unit) return InitializeForm::NcuRelay;
    switch (families::Of(model).initialize) {
    case families::Form::Narrow: return InitializeForm::Narrow;
    case families::Form::Wide: return InitializeForm::Wide;
    case families::Form::Text: return InitializeForm::Text;
    case families::Form::ByWiring:
        // The QJ readers answer like the type group they are wired as.
        if (typeGroup == families::kTypeS || typeGroup == families::kTypeL) return InitializeForm::Narrow;
        if (typeGroup == families::kTypeTW) return InitializeForm::Text;
        return InitializeForm::NotAvailable;
    case families::Form::Loader:
    case families::Form::None: break;
    }
    // The loader families, the I/O module, the filing family and no family at all.
    return InitializeForm::NotAvailable;
}

bool ContainsInitialStart(const uint8_t* bytes, size_t count) {
    const size_t n = std::strlen(kInitialStartText);
    if (count < n) return false;
    const auto* text = reinterpret_cast<const uint8_t*>(kInitialStartText);
    return std::search(bytes, bytes + count, text, text + n) != bytes + count;
}
