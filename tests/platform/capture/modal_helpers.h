// Working on a modal dialog while the call that shows it runs.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include <functional>

#include "process_events_until.h"

template <class F>
bool WaitUntil(F done, int timeoutMs = 20000)
{
    return ProcessEventsUntil(done, timeoutMs);
}

