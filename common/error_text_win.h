// The system's own words for a Windows error code (files_win.cpp), for the
// messages of the programs that call Windows directly.
#ifndef COMMON_ERROR_TEXT_WIN_H
#define COMMON_ERROR_TEXT_WIN_H

#include <cstddef>

// "text (error N)": the system's text without its line end and final full
// stop (the messages add their own), "%1" as "the program"; "error N" when
// the system has no text for it or the text does not fit cap bytes.
void windows_error_text(unsigned long error, char *out, size_t cap);

#endif
