/*
 * Installs SIG_IGN for SIGXFSZ through sigaction, reporting failure as false.
 */
#include "file_size_signal.h"

#include <csignal>

bool IgnoreFileSizeSignal()
{
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    return ::sigaction(SIGXFSZ, &action, nullptr) == 0;
}
