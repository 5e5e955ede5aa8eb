// Reading X window dumps (the files xwd writes) into QImages, for looking at and checking real
// windows on a virtual screen.
#pragma once

#include <QImage>

#include <string>

// A ZPixmap dump of 24 or 32 bits per pixel as an RGB32 image; a null image (and `error` filled)
// for anything else or a file that is cut short.
QImage ReadXwd(const std::string& path, std::string* error);
