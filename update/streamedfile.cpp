#include "streamedfile.h"

#include "platform/directwrite.h"
#include "platform/safefolder.h"

#include <QDebug>

#include <new>

namespace {

// Measured with 1 GiB from nginx on loopback: the download took 1.22 s with 1 MiB blocks, 1.14 s
// with 4 MiB and 1.2 to 1.36 s with 16 MiB, which also holds four times the memory.
constexpr qint64 blockSize = 4 * 1024 * 1024;

} // namespace

std::unique_ptr<StreamedFile> StreamedFile::create(const Platform::SafeFolder &folder, const QString &path)
{
    std::unique_ptr<StreamedFile> file(new StreamedFile(path));
    // Created here and now, never opened through whatever another user left at the name.
    if (!file->buffers[0] || !file->buffers[1] || !folder.createNew(path, file->file))
        return nullptr;
    file->direct = Platform::DirectWrite::reopen(file->file);
    if (!file->direct)
        return nullptr;
    file->writer = std::thread([f = file.get()] { f->writeLoop(); });
    return file;
}

StreamedFile::StreamedFile(const QString &path)
    : name(path)
{
    for (char *&buffer : buffers)
        buffer = static_cast<char *>(
            ::operator new[](blockSize, std::align_val_t(Platform::DirectWrite::alignment), std::nothrow));
}

StreamedFile::~StreamedFile()
{
    if (writer.joinable()) {
        {
            const std::lock_guard<std::mutex> hold(lock);
            stopping = true;
        }
        changed.notify_all();
        writer.join();
    }
    for (char *buffer : buffers)
        ::operator delete[](buffer, std::align_val_t(Platform::DirectWrite::alignment));
}

bool StreamedFile::append(const char *data, qint64 size)
{
    while (size > 0) {
        const qint64 take = qMin(size, blockSize - filled);
        memcpy(buffers[filling] + filled, data, static_cast<size_t>(take));
        filled += take;
        data += take;
        size -= take;
        if (filled == blockSize)
            handOver();
    }
    const std::lock_guard<std::mutex> hold(lock);
    return !failed;
}

// Gives the full buffer to the writing thread once it is done with the other one.
void StreamedFile::handOver()
{
    std::unique_lock<std::mutex> hold(lock);
    changed.wait(hold, [this] { return queued == nullptr; });
    queued = buffers[filling];
    queuedSize = filled;
    queuedOffset = offset;
    hold.unlock();
    changed.notify_all();
    offset += filled;
    filled = 0;
    filling = 1 - filling;
}

void StreamedFile::writeLoop()
{
    std::unique_lock<std::mutex> hold(lock);
    for (;;) {
        changed.wait(hold, [this] { return queued != nullptr || stopping; });
        if (!queued)
            return;
        const char *data = queued;
        const qint64 size = queuedSize;
        const qint64 at = queuedOffset;
        hold.unlock();
        const bool ok = writeBlock(data, size, at);
        hold.lock();
        failed = failed || !ok;
        queued = nullptr;
        changed.notify_all();
    }
}

bool StreamedFile::writeBlock(const char *data, qint64 size, qint64 at)
{
    if (direct && direct->writeAt(data, size, at))
        return true;
    // Some file systems open for direct writing and then refuse it: the rest goes the usual way.
    direct.reset();
    return file.seek(at) && file.write(data, size) == size;
}

bool StreamedFile::finish()
{
    std::unique_lock<std::mutex> hold(lock);
    changed.wait(hold, [this] { return queued == nullptr; });
    if (failed)
        return false;
    hold.unlock();
    // The writing thread is idle: the end is written here, the usual way when it is unaligned.
    const qint64 whole = filled - filled % Platform::DirectWrite::alignment;
    bool ok = whole == 0 || writeBlock(buffers[filling], whole, offset);
    ok = ok && (filled == whole || (file.seek(offset + whole)
                                    && file.write(buffers[filling] + whole, filled - whole) == filled - whole));
    ok = ok && file.flush();
    offset += filled;
    filled = 0;
    file.close();
    if (!ok)
        qDebug() << "cannot write" << name << file.errorString();
    return ok;
}
