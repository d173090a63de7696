// The time of day as the program reads it.
#pragma once

// Seconds since midnight, to the hundredth, as a single.
float Clock();
