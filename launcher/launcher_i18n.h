#pragma once
// The launcher's text lookup: every UI label passes through it. There are no translation tables,
// so it answers the text itself (the empty text for none) in English.
const char* launcher_i18n_text(const char* text);
const char* launcher_i18n_language();
