// Writes an indexed image as an 8-bit paletted PNG: the pixel values are the
// palette indexes, the palette is the image's own (bit depth 8 even when the
// palette has only 16 entries, so that readers see the indexes unpacked).
#pragma once

#include <string>

#include "platform/screen_image.h"

// Returns false with the reason in `error` if the image is not a valid
// indexed image or the file cannot be written. The file is written as
// WriteOutputFile writes: what stood at `path` is never lost to a failure.
bool WriteIndexedPng(const std::string& path, const IndexedImage& image, std::string& error);
