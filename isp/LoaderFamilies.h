#pragma once
// Whether a model family (index of rgModelSelect) is updated through a device-side
// loader: the loader is sent first, then the image over the boot-loader protocol.
// Their images are larger and end-marked differently. The family table says which.

bool IsLoaderFamily(int model);
