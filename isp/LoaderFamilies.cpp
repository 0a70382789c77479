/*
 * Answers from the family table alone, so no model numbers are kept here.
 */
#include "isp/LoaderFamilies.h"

#include "ident/ModelFamilies.h"

bool IsLoaderFamily(int model) { return families::Of(model).loader; }
