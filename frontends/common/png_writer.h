// Writes an indexed image as an 8-bit paletted PNG.
#pragma once
#include <string>
#include "platform/screen_image.h"
// Returns false (with errno-style reason in `error`) if the file cannot be written.
bool WriteIndexedPng(const std::string& path, const IndexedImage& image, std::string& error);
