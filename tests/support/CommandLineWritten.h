#pragma once
// Whether a started process's command line has been written: the kernel lets a spawning parent
// go on before the new program's command line is in place, and until then a walk of /proc sees
// only the kernel's name of the process, cut to 15 bytes. Waits for it; false when the process
// is gone or the command line stays empty.
bool CommandLineWritten(int pid);
