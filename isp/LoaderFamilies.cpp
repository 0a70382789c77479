#include "isp/LoaderFamilies.h"

#include <algorithm>

bool IsLoaderFamily(int model) {
    return std::find(kLoaderFamilies.begin(), kLoaderFamilies.end(), model) != kLoaderFamilies.end();
}
