// The title picture "Tazels.efx", drawn from scratch: 320x200 pixels with a
// full 256-colour table. The drawing code is the picture's source.
#pragma once

#include <string>

#include "generators/gif/gif_encoder.h"

GifPicture DrawTitlePicture();

// The picture's whole file, as assets/Tazels.efx holds it: sequential rows.
std::string TitlePictureFile();
