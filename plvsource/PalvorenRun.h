#pragma once

// The server's run routine: does the whole work of the process, returns 0 after a stop request.
int PalvorenStart(int argc, char** argv);
// The server's stop routine (1 stop, 5 shutdown): makes PalvorenStart return.
bool PalvorenStop(int controlCode);
