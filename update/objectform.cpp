#include "objectform.h"

#include "inflater.h"

#include <memory>
#include <zstd.h>

namespace ObjectForm {

bool isZstd(const QByteArray &stored)
{
    return stored.startsWith(QByteArray::fromRawData("\x28\xb5\x2f\xfd", 4));
}

QByteArray unzstd(const QByteArray &frame, qint64 cap, bool *ok)
{
    *ok = false;
    // A declared size beyond the cap ends it at once; one within it may still lie, so what is
    // made is bounded as it is made.
    const unsigned long long declared = ZSTD_getFrameContentSize(frame.constData(), size_t(frame.size()));
    if (declared == ZSTD_CONTENTSIZE_ERROR || (declared != ZSTD_CONTENTSIZE_UNKNOWN && declared > quint64(cap)))
        return QByteArray();
    const std::unique_ptr<ZSTD_DCtx, size_t (*)(ZSTD_DCtx *)> context(ZSTD_createDCtx(), ZSTD_freeDCtx);
    if (!context || ZSTD_isError(ZSTD_DCtx_setParameter(context.get(), ZSTD_d_windowLogMax, zstdWindowLog)))
        return QByteArray();
    ZSTD_inBuffer in{frame.constData(), size_t(frame.size()), 0};
    QByteArray bytes;
    size_t pending = 1;
    while (pending != 0) {
        // One byte beyond the cap tells a frame that is too long from one that just fits.
        const qint64 room = qMin<qint64>(64 * 1024, cap + 1 - bytes.size());
        if (room <= 0)
            return QByteArray();
        const int had = bytes.size();
        bytes.resize(had + int(room));
        ZSTD_outBuffer out{bytes.data() + had, size_t(room), 0};
        pending = ZSTD_decompressStream(context.get(), &out, &in);
        bytes.resize(had + int(out.pos));
        if (ZSTD_isError(pending))
            return QByteArray();
        // All input taken and room left, yet the frame goes on: it was cut off.
        if (pending != 0 && in.pos == in.size && out.pos < out.size)
            return QByteArray();
    }
    // The frame ended; anything after it is no part of the object.
    if (in.pos != in.size || bytes.size() > cap)
        return QByteArray();
    *ok = true;
    return bytes;
}

QByteArray decode(const QByteArray &stored, qint64 cap, bool *ok)
{
    if (isZstd(stored))
        return unzstd(stored, cap, ok);
    Inflater inflater;
    QByteArray bytes;
    *ok = inflater.add(stored, bytes, cap) && inflater.complete();
    return *ok ? bytes : QByteArray();
}

} // namespace ObjectForm
