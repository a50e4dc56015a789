#pragma once

#include <QByteArray>

// An object of the update tree's chunk store is one zlib stream or one zstd frame, whichever the
// maker's tool found smaller. Its own first bytes say which (a zstd frame begins 28 B5 2F FD, a
// zlib stream never does), so stores written before zstd keep serving as they are.
namespace ObjectForm {

// The largest window a zstd frame may ask the reader to hold, 8 MiB: the maker's tool writes
// frames within it, and a frame asking for more is refused before anything is allocated.
constexpr int zstdWindowLog = 23;

bool isZstd(const QByteArray &stored);
// The bytes of one whole zstd frame with nothing after it, at most cap of them, whatever size the
// frame declares; ok is false otherwise.
QByteArray unzstd(const QByteArray &frame, qint64 cap, bool *ok);
// One object's bytes: a zstd frame, or else a zlib (or gzip) stream, whole and alone, at most cap
// of them; ok is false otherwise.
QByteArray decode(const QByteArray &stored, qint64 cap, bool *ok);

} // namespace ObjectForm
