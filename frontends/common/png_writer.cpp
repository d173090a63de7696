// Placeholder until the PNG writer lands.
#include "frontends/common/png_writer.h"
bool WriteIndexedPng(const std::string&, const IndexedImage&, std::string& error) { error = "not built yet"; return false; }
