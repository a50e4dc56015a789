#pragma once

// An update server on 127.0.0.1 for tests: serves a published tree (manifests/<version>.xml, or
// <version>-<client>.xml when asked with that client key, the .sig beside it when asked with
// "&signature=1", and files/<version>/<path query>) from its own thread, so it also answers while a test waits for a
// child process. It can fail on demand.
#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QThread>

class FakeUpdateEngine;

class FakeUpdateServer
{
public:
    enum class Fault {
        None,
        ManifestStatus, // the manifest request gets HTTP 500
        ManifestStall,  // the manifest request gets no answer at all
        FileStatus,     // every file request gets HTTP 500
        FileStall,      // file requests get headers and half the body, then nothing
        WrongBytes,     // files arrive with one byte changed
        ManifestTrickle, // the manifest arrives a byte every 500 ms
        FileTrickle,     // files arrive a byte every 500 ms
        ManifestEndless, // the manifest body never ends
        ManifestBomb,    // a small compressed manifest body that expands to 64 MiB
        FileEndless,     // file bodies never end
        ManifestDeflated, // the published manifest, compressed
        ManifestHuge,     // a 100 MiB manifest of the stated length, sent as fast as it is taken
        FileCut,          // file bodies end at 90 % of their stated length: the connection closes
        RangeIgnored,     // range requests get the whole file, as from a server without ranges
        RangeShifted,     // range requests get the range one byte further on, and say so
        RangeWrongBytes,  // requests for a closed range get it with one byte changed
        ManifestChunkedEndless, // the manifest in chunks of 256 KiB that never end
        ManifestGzipBomb,       // a gzip body of about 1 MiB that expands to 1 GiB
        Refused,          // nothing listens on the port any more: connecting is refused at once
        FileReset,        // one file request in the middle of the batch, on a kept-alive connection, gets a reset
        EarlyBytes,       // every connection starts with a banner of another protocol, before any request
        JunkAfterBody,    // every answer is followed by a second, unasked one beyond its Content-Length
        ManifestEndlessHeader,  // the manifest's header lines never end
        ManifestEndlessTrailer, // the manifest arrives chunked, and its trailer never ends
        FileLengthLong,   // file answers announce 100 bytes more than they send, then the connection closes
        FileLengthShort,  // file answers announce half of what they send, on a kept-alive connection
        // File bodies in one chunk whose size is spelled "+<hex>", "0x<hex>" or " <hex>", or first a
        // zero-size chunk spelled "-0" that a lenient reader takes for the end.
        FileChunkPlus,
        FileChunkHexPrefix,
        FileChunkSpace,
        FileChunkMinusZero,
    };
    // What the chunk store answers for one chunk, or for one block list ("<sha256 hex>.blocks").
    enum class ChunkFault { Missing, WrongBytes, Truncated };

    explicit FakeUpdateServer(const QString &publishedDir = QString());
    ~FakeUpdateServer();
    Q_DISABLE_COPY(FakeUpdateServer)

    quint16 port() const;
    QString base() const; // "http://127.0.0.1:<port>"

    void setPublishedDir(const QString &dir);
    void setFault(Fault fault);
    // Back to no faults at all, with no request recorded: a second attempt on the same address.
    void reset();
    // Requests whose path query ends with this text get HTTP 500.
    void failFile(const QString &pathSuffix);
    void failChunk(const QString &sha256Hex, ChunkFault fault);
    // Served for every manifest request instead of the published one.
    void setManifest(const QByteArray &xml);
    // Served for every signature request instead of the published one.
    void setSignature(const QByteArray &text);

    QStringList requests() const;  // request targets, in arrival order
    QStringList fileRequests() const; // the path queries of file requests
    QStringList chunkRequests() const; // the hex names of chunk-store requests
    QStringList ranges() const;        // the Range headers of file requests, "" for none
    qint64 bodyBytes() const;          // body bytes sent for files and chunks
    int connections() const;

    struct State
    {
        mutable QMutex mutex;
        QString published;
        Fault fault = Fault::None;
        QSet<QString> failing;
        QByteArray manifest;
        bool manifestSet = false;
        QByteArray signature;
        bool signatureSet = false;
        QStringList requests;
        QStringList fileRequests;
        QStringList chunkRequests;
        QStringList ranges;
        QHash<QString, ChunkFault> chunkFaults;
        qint64 bodyBytes = 0;
        int connections = 0;
        bool resetSent = false;
    };

private:
    // Opens the port again, on the same number, or closes it.
    void listen(bool open);

    State state;
    QThread thread;
    FakeUpdateEngine *engine = nullptr;
    quint16 listening = 0;
};
