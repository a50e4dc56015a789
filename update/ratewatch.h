#pragma once

#include <QElapsedTimer>

// A transfer that delivers less than this over the stall timeout counts as stalled: a server
// that trickles a byte a second never trips a timeout that any byte resets.
constexpr qint64 minBytesPerSecond = 1024;

// Bytes a transfer delivered in the current window of the stall timeout.
struct RateWatch
{
    RateWatch() { since.start(); }

    QElapsedTimer since;
    qint64 bytes = 0;

    void add(qint64 count) { bytes += count; }
    // Asked about once a second; true when a whole window passed below the minimum rate.
    bool stalled(int seconds)
    {
        if (since.elapsed() < seconds * 1000LL)
            return false;
        const bool slow = bytes < seconds * minBytesPerSecond;
        bytes = 0;
        since.restart();
        return slow;
    }
};
