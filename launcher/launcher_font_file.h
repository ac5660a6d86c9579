#pragma once
// Whether a file can go to the font atlas. The atlas's parser trusts the tables a font names and
// stops the program on a file it cannot parse, so a cut font or another kind of file in a font's
// place is turned away before it gets there.
#include <string>

// True when `path` holds a TrueType or OpenType font (or a collection, whose first font is the
// one used) whose table directory lies inside the file and names every table the atlas needs.
// Otherwise false, with the reason in `why` (when given).
bool launcher_font_file_usable(const char* path, std::string* why);
