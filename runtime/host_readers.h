#pragma once
// Hands host file I/O the program's own readers (host_file.h, HostOwnReaders): the disc reader's
// cue parser and the BIOS resolution's recognition, so that the diagnostic-write rule spares what
// these read. Start-up calls it once, before the debug server starts.
void host_readers_register();
