#pragma once
// Whether a file can go to the font atlas. The atlas's parser trusts the tables a font names and
// the glyph data they point at: it stops the program on a file it cannot parse and reads past the
// font's bytes when an offset inside it is wrong. So a cut font, another kind of file in a font's
// place, or a font whose bytes changed after it was made is turned away before it gets there.
#include <cstddef>
#include <cstdint>
#include <string>

// True when `path` holds a TrueType or OpenType font (or a collection, whose first font is the
// one used) that the atlas can draw every character of without stopping or reading outside the
// file: its table directory lies inside the file and names every table the atlas needs; every
// table matches its checksum and the whole font its checksum adjustment; the character map the
// atlas picks, the metrics and every glyph that map leads to (with the parts of composite glyphs,
// and the charstrings of CFF outlines) stay inside their tables and inside the limits the atlas
// assumes. Otherwise false, with the reason in `why` (when given). Reads the whole file once.
bool launcher_font_file_usable(const char* path, std::string* why);

// The same check over a font's bytes in memory (the whole file).
bool launcher_font_data_usable(const uint8_t* data, size_t size, std::string* why);
