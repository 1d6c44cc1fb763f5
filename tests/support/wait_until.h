// WaitUntil for GoogleTest tests of Qt code.
#pragma once

#include "process_events_until.h"

template <class F>
bool WaitUntil(F done, int timeoutMs = 10000)
{
    return ProcessEventsUntil(done, timeoutMs);
}
