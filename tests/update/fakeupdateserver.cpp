/*
 * Runs a scripted HTTP/1.1 server on the loopback interface for update tests. FakeUpdateEngine is
 * a QTcpServer that lives on the owner's worker thread. It accepts connections, gathers request
 * heads per socket, and answers them from the published directory or with the configured fault.
 * FakeUpdateServer is the test-side handle: it shares one State with the engine, and both sides
 * read and change that State under State::mutex. Calls that touch the listening socket run on the
 * engine's thread through blocking queued invocations, so they have finished when the method
 * returns. Several faults keep writing from socket signals or timers after the request's answer
 * has returned.
 */
#include "fakeupdateserver.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

#include <zlib.h>

#include <sys/socket.h>

#include <memory>

class FakeUpdateEngine : public QTcpServer
{
public:
    // Keeps only a pointer to the owner's State. The owner's destructor deletes the engine before
    // its own members go, so the pointer stays valid for the engine's whole life.
    explicit FakeUpdateEngine(FakeUpdateServer::State *state)
        : state(state)
    {
    }
    ~FakeUpdateEngine() override
    {
        // Sockets are children of the engine. Each one is first cut from every connection whose
        // receiver is the engine, so deleting it fires no destroyed handler into the hash tables
        // of an engine that is already being torn down.
        const QList<QTcpSocket *> sockets = findChildren<QTcpSocket *>();
        for (QTcpSocket *socket : sockets) {
            socket->disconnect(this);
            delete socket;
        }
    }

protected:
    void incomingConnection(qintptr descriptor) override
    {
        // The socket is parented to the engine so the destructor above finds it. The connection
        // count rises once per accepted socket and nothing here lowers it.
        auto *socket = new QTcpSocket(this);
        socket->setSocketDescriptor(descriptor);
        {
            QMutexLocker lock(&state->mutex);
            ++state->connections;
        }
        // One readyRead may bring part of a request head or several heads at once; handle buffers
        // the bytes and splits them.
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { handle(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // Drops the socket's entries from all three per-socket tables, so a later socket created
        // at the same address starts with an empty buffer, no stall and an answer count of zero.
        connect(socket, &QObject::destroyed, this, [this, socket] {
            buffers.remove(socket);
            stalled.remove(socket);
            answered.remove(socket);
        });
        // The banner goes out before the client has sent anything at all.
        if (fault() == FakeUpdateServer::Fault::EarlyBytes)
            socket->write("220 ready\r\n");
    }

private:
    FakeUpdateServer::Fault fault() const
    {
        // Takes the mutex itself, so it must not be called where the mutex is already held, as
        // inside answer.
        QMutexLocker lock(&state->mutex);
        return state->fault;
    }

    // A body that arrives a byte at a time: each byte resets a plain inactivity timeout.
    void trickle(QTcpSocket *socket, const QByteArray &body)
    {
        // The header with the full Content-Length goes out at once. The timer is parented to the
        // socket, so it dies with it, and it sends one byte per 500 ms tick: a 60-byte body takes
        // 30 s. After the last byte the timer keeps firing and writes nothing.
        socket->write("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n");
        auto *timer = new QTimer(socket);
        connect(timer, &QTimer::timeout, socket, [socket, body, sent = 0]() mutable {
            if (sent < body.size())
                socket->write(body.mid(sent++, 1));
        });
        timer->start(500);
    }

    // The block again and again, as fast as the socket takes it: never all of it held here.
    static void sendWithoutEnd(QTcpSocket *socket, const QByteArray &block)
    {
        // After each write is taken, another copy is queued only while less than one block is
        // pending, so about two blocks at most wait in the socket. The handler stays connected, so
        // sending stops only when the socket closes.
        connect(socket, &QTcpSocket::bytesWritten, socket, [socket, block] {
            if (socket->bytesToWrite() < block.size())
                socket->write(block);
        });
        socket->write(block);
    }

    // A body without a length that never ends, sent as fast as it is taken.
    static void endless(QTcpSocket *socket, const QByteArray &start)
    {
        // With Connection: close and no length, the end of the connection is the only end the body
        // can have.
        socket->write("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + start);
        sendWithoutEnd(socket, QByteArray(256 * 1024, 'x'));
    }

    // A chunked body that never ends, sent as fast as it is taken.
    static void endlessChunks(QTcpSocket *socket, const QByteArray &start)
    {
        // The first chunk carries start: a 9-byte start goes out as a size line of 9, the bytes,
        // and a line end. Every later chunk is 262144 bytes, whose size line reads 40000, and no
        // zero-size last chunk ever follows.
        const QByteArray block(256 * 1024, 'x');
        socket->write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                      + QByteArray::number(start.size(), 16) + "\r\n" + start + "\r\n");
        sendWithoutEnd(socket, QByteArray::number(block.size(), 16) + "\r\n" + block + "\r\n");
    }

    // 256 KiB of well-formed header lines, to be sent without end.
    static QByteArray headerLines()
    {
        // Each line is about 116 bytes: a numbered name, 100 padding bytes and CRLF. The loop
        // therefore stops after a little over 2,200 lines, at the first total of 256 KiB or more.
        QByteArray lines;
        for (int i = 0; lines.size() < 256 * 1024; ++i)
            lines += "X-Padding-" + QByteArray::number(i) + ": " + QByteArray(100, 'p') + "\r\n";
        return lines;
    }

    // A header that never reaches its blank line.
    static void endlessHeader(QTcpSocket *socket)
    {
        // The status line and the Content-Length are complete, but padding lines keep coming and
        // the blank line that ends the head never arrives.
        socket->write("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n");
        sendWithoutEnd(socket, headerLines());
    }

    // A chunked body that ends, and a trailer after it that does not.
    static void endlessTrailer(QTcpSocket *socket, const QByteArray &body)
    {
        // The body goes in one chunk, followed by the zero-size last chunk. The Trailer header
        // announces the padding, and the trailer section then grows without its closing blank
        // line.
        socket->write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nTrailer: X-Padding\r\n\r\n"
                      + QByteArray::number(body.size(), 16) + "\r\n" + body + "\r\n0\r\n");
        sendWithoutEnd(socket, headerLines());
    }

    // The body in one chunk with its size spelled as no chunk size is, then the last chunk.
    static void oddChunk(QTcpSocket *socket, const QByteArray &body, FakeUpdateServer::Fault fault)
    {
        using F = FakeUpdateServer::Fault;
        // For a 26-byte body the hex is 1a, giving the size lines "+1a", "0x1a" or " 1a". For
        // FileChunkMinusZero the wire carries "-0", a line end, then "1a" as the next line, so a
        // reader that takes "-0" for zero stops before the real chunk.
        const QByteArray hex = QByteArray::number(body.size(), 16);
        const QByteArray size = QByteArray(fault == F::FileChunkPlus        ? "+"
                                           : fault == F::FileChunkHexPrefix ? "0x"
                                           : fault == F::FileChunkSpace     ? " "
                                                                            : "-0\r\n")
                                + hex;
        socket->write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + size + "\r\n" + body
                      + "\r\n0\r\n\r\n");
    }

    // Closed with a reset instead of an orderly end; whatever is still to be sent is dropped.
    static void reset(QTcpSocket *socket)
    {
        // SO_LINGER switched on with a zero timeout makes the close done by abort send a TCP reset
        // instead of a FIN.
        const linger hard{1, 0};
        setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        socket->abort();
    }

    // Deflates in into out with the given flush, a block of output at a time.
    static void deflateInto(z_stream &stream, const QByteArray &in, int flush, QByteArray &out)
    {
        // Each round offers the 64 KiB buffer. A completely filled buffer means deflate may hold
        // more output, so the loop ends only on a round that leaves space, and by then all of in
        // has been consumed.
        char buffer[64 * 1024];
        stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.constData()));
        stream.avail_in = static_cast<uInt>(in.size());
        do {
            stream.next_out = reinterpret_cast<Bytef *>(buffer);
            stream.avail_out = sizeof buffer;
            deflate(&stream, flush);
            out.append(buffer, static_cast<int>(sizeof buffer - stream.avail_out));
        } while (stream.avail_out == 0);
    }

    // A gzip stream of head, then mebibytes MiB of spaces, then tail, made in milliseconds: after
    // a full flush deflate starts afresh, so each MiB of spaces deflates to the same bytes (about
    // 1 KiB), which are repeated; the trailer's CRC is combined from the pieces'.
    static QByteArray gzipBomb(const QByteArray &head, int mebibytes, const QByteArray &tail)
    {
        z_stream stream{};
        // Negative window bits ask zlib for raw deflate data with no wrapper. That is why the
        // ten-byte gzip header here, and the CRC and length trailer at the end, are written by
        // hand.
        deflateInit2(&stream, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
        QByteArray out("\x1f\x8b\x08\0\0\0\0\0\0\xff", 10);
        const auto feed = [&](const QByteArray &in, int flush) { deflateInto(stream, in, flush, out); };
        const QByteArray spaces(1024 * 1024, ' ');
        const auto crcOf = [](const QByteArray &bytes) {
            return crc32(0, reinterpret_cast<const Bytef *>(bytes.constData()), static_cast<uInt>(bytes.size()));
        };
        // The full flush after head ends its data on a byte boundary with a fresh dictionary, so
        // the bytes from blockAt onward depend only on the spaces and can be copied.
        feed(head, Z_FULL_FLUSH);
        const int blockAt = out.size();
        feed(spaces, Z_FULL_FLUSH);
        const QByteArray block = out.mid(blockAt);
        uLong crc = crcOf(head);
        const uLong spacesCrc = crcOf(spaces);
        crc = crc32_combine(crc, spacesCrc, spaces.size());
        // The first MiB was fed above, so the loop adds mebibytes - 1 copies, which is 1023 copies
        // for 1024. The CRC grows by one MiB of spaces per copy without the expanded text ever
        // being hashed again.
        for (int i = 1; i < mebibytes; ++i) {
            out += block;
            crc = crc32_combine(crc, spacesCrc, spaces.size());
        }
        feed(tail, Z_FINISH);
        deflateEnd(&stream);
        crc = crc32_combine(crc, crcOf(tail), tail.size());
        // The gzip size field holds the length modulo 2^32, and 1024 MiB plus the short head and
        // tail still fits. Both trailer words go out least significant byte first.
        const quint32 length = static_cast<quint32>(head.size() + qint64(mebibytes) * spaces.size() + tail.size());
        for (const quint32 word : { static_cast<quint32>(crc), length }) {
            for (int shift = 0; shift < 32; shift += 8)
                out.append(static_cast<char>((word >> shift) & 0xff));
        }
        return out;
    }

    // A body of the stated size, written as the socket takes it: the whole is never held here.
    static void sized(QTcpSocket *socket, const QByteArray &start, qint64 size)
    {
        // The Content-Length is the promised size, and left counts what remains after start: 100
        // MiB minus 9 bytes for the manifest case. It is shared, so the copy stored in the
        // connection and the copy called at once below count down the same number.
        socket->write("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(size) + "\r\n\r\n" + start);
        const QByteArray block(256 * 1024, ' ');
        auto left = std::make_shared<qint64>(size - start.size());
        auto more = [socket, block, left] {
            // Tops the pending output up to at least one block and writes the final part shorter.
            // Once left reaches zero, the handler does nothing more.
            while (*left > 0 && socket->bytesToWrite() < block.size()) {
                const qint64 part = qMin<qint64>(*left, block.size());
                socket->write(block.constData(), part);
                *left -= part;
            }
        };
        connect(socket, &QTcpSocket::bytesWritten, socket, more);
        more();
    }

    // A zlib stream of head, then size spaces, then tail, made a block at a time so that only the
    // program under test ever holds the expanded text.
    static QByteArray deflated(const QByteArray &head, qint64 size, const QByteArray &tail)
    {
        z_stream stream{};
        // deflateInit produces the zlib-wrapped format. Spaces go in whole MiBs while done is
        // below size, so size is rounded up to a MiB: 64 MiB takes 64 feeds, and 0 takes none,
        // which leaves head alone compressed.
        deflateInit(&stream, 9);
        QByteArray out;
        const QByteArray spaces(1024 * 1024, ' ');
        const auto feed = [&](const QByteArray &in, int flush) { deflateInto(stream, in, flush, out); };
        feed(head, Z_NO_FLUSH);
        for (qint64 done = 0; done < size; done += spaces.size())
            feed(spaces, Z_NO_FLUSH);
        feed(tail, Z_FINISH);
        deflateEnd(&stream);
        return out;
    }

    // Content-Length is the compressed size; the client must expand the body to see what it holds.
    static void compressed(QTcpSocket *socket, const QByteArray &body, const QByteArray &encoding = "deflate")
    {
        socket->write("HTTP/1.1 200 OK\r\nContent-Encoding: " + encoding + "\r\nContent-Length: "
                      + QByteArray::number(body.size()) + "\r\n\r\n" + body);
    }

    static void respond(QTcpSocket *socket, int status, const QByteArray &body, int sendBytes = -1)
    {
        // Any status other than 200 or 404 is labelled Internal Server Error. Content-Length
        // always states the whole body, while a non-negative sendBytes sends only that prefix,
        // leaving the client short of the announced length.
        const QByteArray reason = status == 200 ? "OK" : status == 404 ? "Not Found" : "Internal Server Error";
        QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\nContent-Length: "
                          + QByteArray::number(body.size())
                          + "\r\nContent-Type: application/octet-stream\r\nConnection: keep-alive\r\n\r\n";
        socket->write(head);
        socket->write(sendBytes < 0 ? body : body.left(sendBytes));
    }

    void handle(QTcpSocket *socket)
    {
        // Each complete head is cut off and answered in order, so pipelined requests get answers
        // in the same order. A partial head waits in the buffer for the next readyRead.
        QByteArray &buffer = buffers[socket];
        buffer += socket->readAll();
        for (;;) {
            const int end = buffer.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            const QByteArray head = buffer.left(end);
            buffer.remove(0, end + 4);
            // Once a socket is stalled, its later request heads are consumed and dropped without
            // an answer.
            if (stalled.contains(socket))
                continue;
            // The target is the second word of the request line, a path with its query. Header
            // lines are split on LF, and trimmed removes the CR left on each one.
            const QList<QByteArray> line = head.left(head.indexOf("\r\n")).split(' ');
            QByteArray range;
            for (const QByteArray &header : head.split('\n')) {
                if (header.toLower().startsWith("range:"))
                    range = header.mid(6).trimmed();
            }
            answer(socket, line.size() > 1 ? QString::fromUtf8(line.at(1)) : QString(), range);
            // Counted after answer returns, so the count that answer sees for a request covers
            // only earlier answers on the same connection.
            ++answered[socket];
            // Bytes the client did not ask for, in the same write as the body they follow.
            if (fault() == FakeUpdateServer::Fault::JunkAfterBody)
                socket->write("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\njunk!");
        }
    }

    // bytes=N- (a resumed download) or bytes=N-M (the bytes a chunk lacks): the first byte and
    // the last, -1 for the file's end; false for anything else.
    static bool rangeOf(const QByteArray &range, qint64 *first, qint64 *last)
    {
        // "bytes=100-" gives 100 and -1, and "bytes=100-199" gives 100 and 199. "bytes=-5" fails
        // because its empty first number does not parse, and "bytes=9-3" fails the order check.
        const int dash = range.indexOf('-');
        if (!range.startsWith("bytes=") || dash < 0)
            return false;
        bool ok = false;
        *first = range.mid(6, dash - 6).toLongLong(&ok);
        *last = -1;
        if (ok && dash + 1 < range.size())
            *last = range.mid(dash + 1).toLongLong(&ok);
        return ok && *first >= 0 && (*last < 0 || *last >= *first);
    }

    void chunk(QTcpSocket *socket, const QString &name)
    {
        // Runs only from answer, which holds the mutex, so State is touched under the lock. A name
        // starting ab is looked up as chunks/ab/<name>, and a Missing fault answers 404 before the
        // file is even opened.
        state->chunkRequests << name;
        QFile source(state->published + QStringLiteral("/chunks/") + name.left(2) + QLatin1Char('/') + name);
        const auto fault = state->chunkFaults.constFind(name);
        if ((fault != state->chunkFaults.constEnd() && *fault == FakeUpdateServer::ChunkFault::Missing)
            || !source.open(QIODevice::ReadOnly))
            return respond(socket, 404, "no such chunk");
        QByteArray body = source.readAll();
        // bodyBytes counts the whole chunk, even when Truncated sends only half of it.
        state->bodyBytes += body.size();
        if (fault != state->chunkFaults.constEnd() && *fault == FakeUpdateServer::ChunkFault::WrongBytes)
            body[body.size() / 2] = static_cast<char>(body.at(body.size() / 2) ^ 0x20);
        if (fault != state->chunkFaults.constEnd() && *fault == FakeUpdateServer::ChunkFault::Truncated) {
            // Sends half the body under a full Content-Length, then calls disconnectFromHost,
            // which lets the queued bytes go out before the connection closes.
            respond(socket, 200, body, body.size() / 2);
            socket->disconnectFromHost();
            return;
        }
        respond(socket, 200, body);
    }

    void answer(QTcpSocket *socket, const QString &target, const QByteArray &range)
    {
        // target is the raw request target, a path with its query, so QUrl takes it as a relative
        // URL.
        const QUrl url(target);
        const QUrlQuery query(url);
        const QString version = query.queryItemValue(QStringLiteral("version"), QUrl::FullyDecoded);
        const QString client = query.queryItemValue(QStringLiteral("client"), QUrl::FullyDecoded);
        const bool signature = query.queryItemValue(QStringLiteral("signature")) == QLatin1String("1");
        // The lock is held until answer returns, which covers chunk and every counter below. The
        // fault is read once into a local here instead of through fault(), which locks the same
        // mutex.
        QMutexLocker lock(&state->mutex);
        state->requests << target;
        const FakeUpdateServer::Fault fault = state->fault;
        if (url.path() == QLatin1String("/getVersionFile.htm")) {
            // A stalled manifest request gets nothing, and neither does any later request on that
            // connection, since handle skips the heads of stalled sockets.
            if (fault == FakeUpdateServer::Fault::ManifestStall) {
                stalled.insert(socket);
                return;
            }
            if (fault == FakeUpdateServer::Fault::ManifestStatus)
                return respond(socket, 500, "broken");
            // For version 3.0.1 and client k, the files tried are manifests/3.0.1-k.xml, falling
            // back to manifests/3.0.1.xml. The signature is read from manifests/3.0.1-k.sig, with
            // no fallback. Without a client, only the plain names are used.
            const QString stem = state->published + QStringLiteral("/manifests/") + version;
            const QString ofClient = stem + QLatin1Char('-') + client;
            if (signature) {
                // A signature set by the test wins over the files. Signature requests are answered
                // before every manifest fault except stall and status.
                if (state->signatureSet)
                    return respond(socket, 200, state->signature);
                QFile sig((client.isEmpty() ? stem : ofClient) + QStringLiteral(".sig"));
                if (!sig.open(QIODevice::ReadOnly))
                    return respond(socket, 404, "no signature");
                return respond(socket, 200, sig.readAll());
            }
            if (fault == FakeUpdateServer::Fault::ManifestTrickle)
                return trickle(socket, "<u><files><f name=\"a\" path=\"r/\" hashCode=\"1\"/></files></u>");
            if (fault == FakeUpdateServer::Fault::ManifestEndless)
                return endless(socket, "<u><note>");
            if (fault == FakeUpdateServer::Fault::ManifestBomb)
                return compressed(socket, deflated("<u><note>", 64 * 1024 * 1024, "</note></u>"));
            if (fault == FakeUpdateServer::Fault::ManifestHuge)
                return sized(socket, "<u><note>", 100 * 1024 * 1024);
            if (fault == FakeUpdateServer::Fault::ManifestChunkedEndless)
                return endlessChunks(socket, "<u><note>");
            if (fault == FakeUpdateServer::Fault::ManifestGzipBomb)
                return compressed(socket, gzipBomb("<u><note>", 1024, "</note></u>"), "gzip");
            if (fault == FakeUpdateServer::Fault::ManifestEndlessHeader)
                return endlessHeader(socket);
            if (fault == FakeUpdateServer::Fault::ManifestEndlessTrailer)
                return endlessTrailer(socket, "<u><note>n</note></u>");
            // A manifest set by the test replaces the published files, but only after every
            // streaming fault above has had its turn; ManifestDeflated does not apply to it.
            if (state->manifestSet)
                return respond(socket, 200, state->manifest);
            QFile file(!client.isEmpty() && QFile::exists(ofClient + QStringLiteral(".xml"))
                           ? ofClient + QStringLiteral(".xml")
                           : stem + QStringLiteral(".xml"));
            if (!file.open(QIODevice::ReadOnly))
                return respond(socket, 404, "no such version");
            // A size of 0 means the published manifest is compressed as it stands, with no spaces
            // added.
            if (fault == FakeUpdateServer::Fault::ManifestDeflated)
                return compressed(socket, deflated(file.readAll(), 0, QByteArray()));
            return respond(socket, 200, file.readAll());
        }
        // Matches /chunks/<two hex>/<name>, where the name starts with the same two hex characters
        // through the backreference and has 64 lowercase hex characters in all, optionally
        // followed by .blocks. Anything else, uppercase hex included, falls through to 404.
        static const QRegularExpression chunkPath(QStringLiteral("^/chunks/([0-9a-f]{2})/(\\1[0-9a-f]{62}(?:\\.blocks)?)$"));
        const QRegularExpressionMatch isChunk = chunkPath.match(url.path());
        if (isChunk.hasMatch())
            return chunk(socket, isChunk.captured(2));
        if (url.path() == QLatin1String("/getVersionStream.htm")) {
            const QString path = query.queryItemValue(QStringLiteral("path"), QUrl::FullyDecoded);
            // Path and Range are recorded before any fault is applied, so stalled, reset and
            // failing requests all appear, with "" for a missing Range.
            state->fileRequests << path;
            state->ranges << QString::fromLatin1(range);
            // Once, and only where a connection went back to the pool: the race every client of
            // kept-alive connections must survive.
            if (fault == FakeUpdateServer::Fault::FileReset && !state->resetSent && state->fileRequests.size() >= 10
                && answered.value(socket) > 0) {
                // resetSent is cleared only by reset(), so this happens once: after at least 10
                // recorded file requests, on a connection that has already had an answer. The
                // socket is also marked stalled, so any request pipelined behind this one is
                // ignored.
                state->resetSent = true;
                stalled.insert(socket);
                return reset(socket);
            }
            // A path matching any failing suffix gets 500 before the fault checks below.
            for (const QString &suffix : qAsConst(state->failing)) {
                if (path.endsWith(suffix))
                    return respond(socket, 500, "broken");
            }
            if (fault == FakeUpdateServer::Fault::FileStatus)
                return respond(socket, 500, "broken");
            // cleanPath resolves .. segments, so a path query such as ../../x lands outside base
            // and gets 404 before any file is opened.
            const QString base = QDir::cleanPath(state->published + QStringLiteral("/files/") + version);
            const QString file = QDir::cleanPath(base + QLatin1Char('/') + path);
            QFile source(file);
            if (!file.startsWith(base + QLatin1Char('/')) || !source.open(QIODevice::ReadOnly))
                return respond(socket, 404, "no such file");
            QByteArray body = source.readAll();
            // Sends half the body under the full length and marks the socket stalled, so nothing
            // more ever goes out on it. bodyBytes is not increased for stall, trickle or endless
            // answers.
            if (fault == FakeUpdateServer::Fault::FileStall) {
                stalled.insert(socket);
                return respond(socket, 200, body, body.size() / 2);
            }
            if (fault == FakeUpdateServer::Fault::FileTrickle)
                return trickle(socket, body);
            if (fault == FakeUpdateServer::Fault::FileEndless)
                return endless(socket, body);
            // Keeps the length and flips one bit of the middle byte; empty files are sent
            // unchanged.
            if (fault == FakeUpdateServer::Fault::WrongBytes && !body.isEmpty())
                body[body.size() / 2] = static_cast<char>(body.at(body.size() / 2) ^ 0x20);
            if (fault == FakeUpdateServer::Fault::FileLengthLong) {
                // Announces 100 bytes more than it sends, then closes once the real bytes are out.
                socket->write("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body.size() + 100) + "\r\n\r\n"
                              + body);
                socket->disconnectFromHost();
                return;
            }
            if (fault == FakeUpdateServer::Fault::FileLengthShort)
                return void(socket->write("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body.size() / 2)
                                          + "\r\nConnection: keep-alive\r\n\r\n" + body));
            if (fault == FakeUpdateServer::Fault::FileChunkPlus || fault == FakeUpdateServer::Fault::FileChunkHexPrefix
                || fault == FakeUpdateServer::Fault::FileChunkSpace || fault == FakeUpdateServer::Fault::FileChunkMinusZero)
                return oddChunk(socket, body, fault);
            if (fault == FakeUpdateServer::Fault::FileCut) {
                // A 1000-byte file is counted and sent as its first 900 bytes under a
                // Content-Length of 1000, then the connection closes.
                state->bodyBytes += body.size() * 9 / 10;
                respond(socket, 200, body, static_cast<int>(body.size() * 9 / 10));
                socket->disconnectFromHost();
                return;
            }
            qint64 from = 0;
            qint64 last = -1;
            // A range is honoured only when it parses, starts inside the file and is not bytes=0-.
            // That form asks for everything, so it gets the plain 200 below, as does any range
            // under RangeIgnored. With a 1000-byte file, bytes=400- gives a 206 with bytes
            // 400-999/1000 and 600 bytes of body.
            if (rangeOf(range, &from, &last) && from < body.size() && (from > 0 || last >= 0)
                && fault != FakeUpdateServer::Fault::RangeIgnored) {
                // Only a closed range that ends inside the file is changed, at its middle: 100-199
                // flips byte 149.
                if (fault == FakeUpdateServer::Fault::RangeWrongBytes && last >= 0 && last < body.size())
                    body[int(from + (last - from) / 2)] = static_cast<char>(body.at(int(from + (last - from) / 2)) ^ 0x20);
                // An open range, or one running past the end, is cut at the last byte:
                // bytes=900-1200 becomes 900-999.
                if (last < 0 || last >= body.size())
                    last = body.size() - 1;
                // Shifts only where a byte remains after the range: 100-199 of 1000 becomes
                // 101-200, and Content-Range states the shifted numbers.
                if (fault == FakeUpdateServer::Fault::RangeShifted && last + 1 < body.size()) {
                    ++from;
                    ++last;
                }
                // Only the bytes of the range count toward bodyBytes.
                state->bodyBytes += last + 1 - from;
                socket->write("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + QByteArray::number(from) + '-'
                              + QByteArray::number(last) + '/' + QByteArray::number(body.size())
                              + "\r\nContent-Length: " + QByteArray::number(last + 1 - from) + "\r\n\r\n");
                socket->write(body.mid(static_cast<int>(from), static_cast<int>(last + 1 - from)));
                return;
            }
            state->bodyBytes += body.size();
            return respond(socket, 200, body);
        }
        // A path that is neither the manifest, a chunk nor the file stream gets 404.
        respond(socket, 404, "unknown");
    }

    // Owned by FakeUpdateServer and changed by its methods on the test's thread, so it is read and
    // written under its mutex.
    FakeUpdateServer::State *state;
    // Unparsed bytes per socket, kept between readyRead calls.
    QHash<QTcpSocket *, QByteArray> buffers;
    // Sockets that get no further answers; an entry leaves only when its socket is destroyed.
    QSet<QTcpSocket *> stalled;
    QHash<QTcpSocket *, int> answered; // answers sent on each connection
};

// The engine has no parent, so it can move to the worker thread. listen runs there and blocks this
// thread until it is done, so port() is valid as soon as the constructor returns. Port 0 lets the
// system pick, and that number is kept in listening and reused whenever the port is reopened.
FakeUpdateServer::FakeUpdateServer(const QString &publishedDir)
{
    state.published = publishedDir;
    engine = new FakeUpdateEngine(&state);
    engine->moveToThread(&thread);
    thread.start();
    QMetaObject::invokeMethod(
        engine,
        [this] {
            engine->listen(QHostAddress::LocalHost, 0);
            listening = engine->serverPort();
        },
        Qt::BlockingQueuedConnection);
}

FakeUpdateServer::~FakeUpdateServer()
{
    // The engine and its sockets are deleted on their own thread before the thread stops. state, a
    // member, is destroyed only after this body.
    QMetaObject::invokeMethod(engine, [this] { delete engine; }, Qt::BlockingQueuedConnection);
    thread.quit();
    thread.wait();
}

quint16 FakeUpdateServer::port() const
{
    return listening;
}

QString FakeUpdateServer::base() const
{
    return QStringLiteral("http://127.0.0.1:") + QString::number(listening);
}

void FakeUpdateServer::setPublishedDir(const QString &dir)
{
    QMutexLocker lock(&state.mutex);
    state.published = dir;
}

void FakeUpdateServer::setFault(Fault fault)
{
    {
        QMutexLocker lock(&state.mutex);
        state.fault = fault;
    }
    // Refused closes the listening port, and setting any other fault reopens it if it was closed.
    listen(fault != Fault::Refused);
}

void FakeUpdateServer::listen(bool open)
{
    QMetaObject::invokeMethod(
        engine,
        [this, open] {
            if (!open)
                engine->close();
            else if (!engine->isListening())
                engine->listen(QHostAddress::LocalHost, listening);
        },
        Qt::BlockingQueuedConnection);
}

void FakeUpdateServer::reset()
{
    // Reopens the port first, then clears faults and records. The published directory, any set
    // manifest or signature, and the connection count are kept.
    listen(true);
    QMutexLocker lock(&state.mutex);
    state.fault = Fault::None;
    state.resetSent = false;
    state.failing.clear();
    state.chunkFaults.clear();
    state.requests.clear();
    state.fileRequests.clear();
    state.chunkRequests.clear();
    state.ranges.clear();
    state.bodyBytes = 0;
}

void FakeUpdateServer::failFile(const QString &pathSuffix)
{
    QMutexLocker lock(&state.mutex);
    state.failing.insert(pathSuffix);
}

void FakeUpdateServer::setManifest(const QByteArray &xml)
{
    QMutexLocker lock(&state.mutex);
    state.manifest = xml;
    state.manifestSet = true;
}

void FakeUpdateServer::setSignature(const QByteArray &text)
{
    QMutexLocker lock(&state.mutex);
    state.signature = text;
    state.signatureSet = true;
}

QStringList FakeUpdateServer::requests() const
{
    QMutexLocker lock(&state.mutex);
    // Returns a copy taken under the lock, so later requests do not change it.
    return state.requests;
}

void FakeUpdateServer::failChunk(const QString &sha256Hex, ChunkFault fault)
{
    QMutexLocker lock(&state.mutex);
    state.chunkFaults.insert(sha256Hex, fault);
}

QStringList FakeUpdateServer::chunkRequests() const
{
    QMutexLocker lock(&state.mutex);
    return state.chunkRequests;
}

QStringList FakeUpdateServer::ranges() const
{
    QMutexLocker lock(&state.mutex);
    return state.ranges;
}

qint64 FakeUpdateServer::bodyBytes() const
{
    QMutexLocker lock(&state.mutex);
    return state.bodyBytes;
}

QStringList FakeUpdateServer::fileRequests() const
{
    QMutexLocker lock(&state.mutex);
    return state.fileRequests;
}

int FakeUpdateServer::connections() const
{
    QMutexLocker lock(&state.mutex);
    return state.connections;
}
