#include "image/efx_image.h"

void ShowEfxImage(std::string& name) { (void)name; }
