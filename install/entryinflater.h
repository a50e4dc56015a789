#pragma once

#include <QtGlobal>

#include <functional>
#include <memory>

class QIODevice;

// Inflates a deflated entry straight from the archive where the build has Debian's whole-buffer
// inflater: an entry up to `WholeLimit` in one call (about three times zlib's speed on
// literal-heavy data), a larger one through zlib in bounded pieces, each checked with the fast
// CRC. Minizip's reading path copies byte by byte and checks with zlib's slower CRC, which was a
// fifth of the installer's time; without the inflater every entry still goes that way.
class EntryInflater
{
public:
    static constexpr quint64 WholeLimit = 8 * 1024 * 1024;

    EntryInflater();
    ~EntryInflater();
    EntryInflater(const EntryInflater &) = delete;
    EntryInflater &operator=(const EntryInflater &) = delete;

    // method and flags as the entry's header gives them; encrypted entries are never taken.
    bool takes(int method, int flags) const;

    enum class Outcome { Done, Corrupt, Stopped };
    // The deflate stream of `packed` bytes at `offset` of `archive`, which must give exactly `size`
    // bytes with `crc`. `sink` gets the output in pieces and returns false to stop. A corrupt
    // stream may have handed some pieces on before it is found out.
    Outcome inflate(QIODevice &archive, qint64 offset, quint64 packed, quint64 size, quint32 crc,
        const std::function<bool(const char *, qint64)> &sink);

private:
    struct State;
    std::unique_ptr<State> state;
};
