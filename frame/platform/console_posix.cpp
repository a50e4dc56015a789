/*
 * Writes message lines to the standard streams as UTF-8 and turns SIGINT and SIGTERM into calls on
 * the main thread. The signal handler only writes one byte into a non-blocking pipe. A socket
 * notifier on the pipe's read end wakes the event loop, which drains the pipe and runs the stored
 * handler.
 */
#include "console.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace Platform {

void writeErrorLine(const QString &text)
{
    std::fprintf(stderr, "%s\n", text.toUtf8().constData());
    std::fflush(stderr);
}

void writeOutputLine(const QString &text)
{
    std::fprintf(stdout, "%s\n", text.toUtf8().constData());
    std::fflush(stdout);
}

bool errorIsTerminal()
{
    return isatty(STDERR_FILENO) == 1;
}

namespace {

// A signal handler may do next to nothing; it writes one byte that the event loop reads.
int wakePipe[2] = {-1, -1};

std::function<void()> &terminationHandler()
{
    static std::function<void()> handler;
    return handler;
}

extern "C" void onTerminationSignal(int)
{
    // errno is saved and restored because the interrupted code may be about to read it, and write
    // can change it.
    const int saved = errno;
    const char byte = 1;
    // A full pipe already holds a request that is still to be handled.
    [[maybe_unused]] const ssize_t written = ::write(wakePipe[1], &byte, 1);
    errno = saved;
}

} // namespace

void onTerminationRequest(std::function<void()> handler)
{
    terminationHandler() = std::move(handler);
    // The pipe and the signal handlers are set up on the first call only; a later call just swaps
    // the stored handler.
    if (wakePipe[0] >= 0)
        return;
    if (::pipe(wakePipe) != 0)
        return;
    for (int fd : wakePipe) {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        ::fcntl(fd, F_SETFL, O_NONBLOCK);
    }
    auto *notifier = new QSocketNotifier(wakePipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
        char bytes[16];
        // The read end is non-blocking, so this loop stops as soon as the pipe is empty instead of
        // blocking the main thread.
        while (::read(wakePipe[0], bytes, sizeof bytes) > 0) {
        }
        if (terminationHandler())
            terminationHandler()();
    });
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART lets system calls interrupted by the signal resume rather than fail with EINTR.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

} // namespace Platform
