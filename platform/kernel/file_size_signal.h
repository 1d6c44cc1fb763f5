// A write past the file size limit (RLIMIT_FSIZE, `ulimit -f`) raises SIGXFSZ, whose default
// action ends the process on the spot. With the signal ignored the write fails with EFBIG
// instead, and every writer handles that as it handles a full disk.
#pragma once

// Sets SIGXFSZ to be ignored, for the whole process and the programs it starts. True on success.
bool IgnoreFileSizeSignal();
