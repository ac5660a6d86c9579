#pragma once
// The launcher's file notice: the last file it could not write (or was told it cannot write), shown
// in the window until dismissed, since a line on stderr reaches nobody who started the program
// from a desktop. Writers print their own line on stderr as well. Main thread only.

// Replaces the notice with one line (cut at 319 characters).
void launcher_notice_set(const char* text);
// "Could not save PATH: REASON" with the text of errno `err`.
void launcher_notice_write_failure(const char* path, int err);
// The notice, empty when there is none.
const char* launcher_notice_text(void);
void launcher_notice_clear(void);
