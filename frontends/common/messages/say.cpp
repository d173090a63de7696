/*
 * Formats a message with its prefix and newline onto standard error.
 */
#include "frontends/common/messages/say.h"

#include <cstdio>

void Say(const std::string& line) { std::fprintf(stderr, "quandelmorix: %s\n", line.c_str()); }
