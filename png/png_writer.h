// An indexed image as an 8-bit paletted PNG: the pixel values are the
// palette indexes, the palette is the image's own (bit depth 8 even when the
// palette has only 16 entries, so that readers see the indexes unpacked).
// Made in memory; where the bytes go is the caller's (the front ends write
// them as a file of the player's, the generators into the build tree).
#pragma once

#include <string>

#include "platform/screen_image.h"

// The PNG's bytes into `png`; false with the reason in `error` if the image
// is not a valid indexed image or libpng fails.
bool EncodeIndexedPng(const IndexedImage& image, std::string& png, std::string& error);
