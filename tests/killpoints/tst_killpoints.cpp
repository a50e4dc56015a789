// The real updater, installer and uninstaller, unattended, killed with SIGKILL where they put a
// finished file in place: just before and just after each swap of a download, each rename of the
// client, each write of a registry hive (a rename, or a link for a hive's first write) and the
// first of the installer's copies; the uninstaller also where each step of its removal begins and
// ends. A preloaded shim numbers those calls and sends the kill. A first run of each program learns
// the points; every row then kills a fresh machine at one of them, checks what must hold at any
// kill, and runs the program again: that run must leave what an uninterrupted one does.
#include "fakehttp.h"
#include "fakeupdateserver.h"
#include "installation.h"
#include "installerfolder.h"
#include "platform/paths.h"
#include "platform/sysinfo.h"
#include "published.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QRegularExpression>
#include <QtTest>

#include <csignal>

using namespace TestSupport;

namespace
{

const QString kShim = QStringLiteral(VX_KILL_SHIM);

// One call that put a file in place, as the shim logs it.
struct Placing {
    int number = 0;
    QString call; // "rename" or "link"
    int error = 0;
    QString from;
    QString to;
};

struct ShimLog {
    QList<Placing> calls;
    int killedAt = 0; // 0: not killed by the shim
    QString side;
    QString from;
    QString to;
};

ShimLog readShimLog(const QString &path)
{
    ShimLog log;
    const QList<QByteArray> lines = readFile(path).split('\n');
    for (const QByteArray &line : lines) {
        const QStringList f = QString::fromUtf8(line).split(QLatin1Char('\t'));
        if (f.size() != 5)
            continue;
        if (f[0] == QLatin1String("kill")) {
            log.killedAt = f[1].toInt();
            log.side = f[2];
            log.from = f[3];
            log.to = f[4];
        } else {
            log.calls << Placing { f[1].toInt(), f[0], f[2].toInt(), f[3], f[4] };
        }
    }
    return log;
}

// A point of the table: one placing call, before or after it. Paths are normalised (see Names).
struct Point {
    int number = 0;
    bool before = true;
    QString from;
    QString to;
    // Between moving the client aside and putting the new one at its name.
    bool clientAway = false;
    // Counted among the calls on its target only (number is then the n-th of those): a point
    // among removals that threads make side by side.
    bool onTarget = false;
};

// Texts made comparable across machines: the machine root and the version folders a run names
// become placeholders.
struct Names {
    QString root;
    QList<QPair<QString, QString>> folders; // folder name → placeholder

    QString apply(QString text) const
    {
        if (!root.isEmpty()) {
            text.replace(root, QStringLiteral("<root>"));
            text.replace(
                QString(root).replace(QLatin1Char('/'), QLatin1Char('\\')), QStringLiteral("<root>"));
        }
        for (const auto &f : folders) {
            if (!f.first.isEmpty())
                text.replace(f.first, f.second);
        }
        return text;
    }
    // A normalised path of this machine as its files are named.
    QString actual(QString text) const
    {
        for (const auto &f : folders) {
            if (!f.first.isEmpty())
                text.replace(f.second, f.first);
        }
        return text.replace(QStringLiteral("<root>"), root);
    }
};

// A placed path as the table names it: a hive's temporary name, an unnamed file's descriptor and
// the time in the name of a file moved aside differ from run to run.
QString placed(const Names &names, const QString &path)
{
    static const QRegularExpression temp(QStringLiteral("(/registry/HKEY_[A-Z_]+\\.ini)\\.[^/]+$"));
    static const QRegularExpression unnamed(QStringLiteral("^/proc/self/fd/\\d+$"));
    static const QRegularExpression aside(QStringLiteral("\\d+_VX_DELETE$"));
    return names.apply(path)
        .replace(temp, QStringLiteral("\\1.<temp>"))
        .replace(unnamed, QStringLiteral("<unnamed>"))
        .replace(aside, QStringLiteral("<time>_VX_DELETE"));
}

bool isHive(const QString &path)
{
    static const QRegularExpression hive(QStringLiteral("/registry/HKEY_[A-Z_]+\\.ini$"));
    return hive.match(path).hasMatch();
}

bool isHiveTemp(const QString &path)
{
    static const QRegularExpression temp(QStringLiteral("/registry/HKEY_[A-Z_]+\\.ini\\.[^/]+$"));
    return temp.match(path).hasMatch();
}

QString fileName(const QString &path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// What a point does, for the row's name.
QString describe(const Placing &c, const Names &names, QHash<QString, int> &hiveWrites)
{
    if (isHive(c.to)) {
        const int nth = ++hiveWrites[fileName(c.to)];
        return QStringLiteral("write %1 of %2").arg(nth).arg(fileName(c.to).chopped(4));
    }
    const QString to = names.apply(c.to).remove(QStringLiteral("<root>/"));
    if (c.from.endsWith(QLatin1String("_DOWN_VX_DELETE")))
        return QStringLiteral("swap of ") + to;
    if (c.to.endsWith(QLatin1String("_VX_DELETE")))
        return QStringLiteral("aside of ") + names.apply(c.from).remove(QStringLiteral("<root>/"));
    if (c.call == QLatin1String("link"))
        return QStringLiteral("copy to ") + to;
    return QStringLiteral("rename of ") + fileName(c.from) + QStringLiteral(" to ") + to;
}

// The learned calls that become rows: every rename and every hive write, or only the hive writes.
// A link to a hive's temporary name is a step inside a write; of the copies, whose states differ
// by one more copied file each, the first stands for the others.
QList<QPair<QString, Point>> pointsOf(
    const QList<Placing> &calls, const Names &names, const QString &client, bool hiveWritesOnly = false)
{
    QList<QPair<QString, Point>> rows;
    QHash<QString, int> hiveWrites;
    bool copied = false;
    bool away = false;
    for (const Placing &c : calls) {
        if (c.error != 0 || isHiveTemp(c.to))
            continue;
        const QString what = describe(c, names, hiveWrites);
        const bool copy = c.call == QLatin1String("link") && !isHive(c.to);
        if ((copy && copied) || (hiveWritesOnly && !isHive(c.to)))
            continue;
        copied = copied || copy;
        const bool awayBefore = away;
        if (c.from == client && c.to.endsWith(QLatin1String("_VX_DELETE")))
            away = true;
        else if (c.to == client)
            away = false;
        for (const bool before : { true, false }) {
            const Point p { c.number, before, placed(names, c.from), placed(names, c.to),
                before ? awayBefore : away };
            rows << qMakePair(
                QStringLiteral("%1 %2 (call %3)").arg(before ? "before" : "after", what).arg(c.number), p);
        }
    }
    return rows;
}

struct Outcome {
    bool finished = false;
    QProcess::ExitStatus status = QProcess::NormalExit;
    int code = -1;
    QByteArray err;
};

// Runs a program while this process's event loop keeps serving the fake services.
Outcome execute(const QString &program, const QStringList &args, const QProcessEnvironment &env,
    const QString &workDir = QString())
{
    QProcess p;
    p.setProcessEnvironment(env);
    if (!workDir.isEmpty())
        p.setWorkingDirectory(workDir);
    QEventLoop loop;
    QObject::connect(
        &p, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), &loop, &QEventLoop::quit);
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    p.start(program, args);
    p.closeWriteChannel();
    if (p.waitForStarted() && p.state() != QProcess::NotRunning)
        loop.exec();
    Outcome o;
    o.finished = p.state() == QProcess::NotRunning;
    if (!o.finished) {
        p.kill();
        p.waitForFinished();
    }
    o.status = p.exitStatus();
    o.code = p.exitCode();
    o.err = p.readAllStandardError();
    return o;
}

// With names, the removals count too, and a point on its target is sent as that target's path.
QProcessEnvironment withShim(
    QProcessEnvironment env, const QString &log, const Point *killAt, const Names *removals = nullptr)
{
    env.insert(QStringLiteral("LD_PRELOAD"), kShim);
    env.insert(QStringLiteral("VX_KILL_LOG"), log);
    if (killAt)
        env.insert(QStringLiteral("VX_KILL_AT"),
            QStringLiteral("%1:%2").arg(killAt->number).arg(killAt->before ? "before" : "after"));
    if (removals) {
        env.insert(QStringLiteral("VX_KILL_REMOVALS"), QStringLiteral("1"));
        if (killAt && killAt->onTarget)
            env.insert(QStringLiteral("VX_KILL_PATH"), removals->actual(killAt->to));
    }
    // An ASan program wants its runtime first among its libraries; the shim comes before it.
    const QString asan = env.value(QStringLiteral("ASAN_OPTIONS"));
    env.insert(QStringLiteral("ASAN_OPTIONS"),
        (asan.isEmpty() ? QString() : asan + QLatin1Char(':')) + QStringLiteral("verify_asan_link_order=0"));
    return env;
}

// Every value of a hive file as "key=value", normalised; empty for a hive not written yet.
bool readHive(const QString &file, const Names &names, QMap<QString, QString> *values)
{
    values->clear();
    if (!QFileInfo::exists(file))
        return true;
    // Read from a copy of its own: QSettings caches files by name and might not see a rewrite.
    QTemporaryDir copyDir;
    const QString copy = copyDir.path() + QStringLiteral("/hive.ini");
    if (!QFile::copy(file, copy))
        return false;
    QSettings s(copy, QSettings::IniFormat);
    s.setIniCodec("UTF-8");
    const QStringList keys = s.allKeys();
    // A folder is recorded with either separator (a reinstall writes the one it was handed), and
    // both name the same folder. The machine's identity is drawn anew for every root the stand-in
    // seeds, and no program of ours writes it: it cannot be compared between two runs.
    for (const QString &key : keys) {
        if (key == QLatin1String("SOFTWARE/Microsoft/Cryptography/MachineGuid"))
            continue;
        values->insert(names.apply(key),
            names.apply(s.value(key).toString()).replace(QLatin1Char('/'), QLatin1Char('\\')));
    }
    return s.status() == QSettings::NoError;
}

const QStringList kHives { QStringLiteral("HKEY_LOCAL_MACHINE"), QStringLiteral("HKEY_CURRENT_USER") };

// Both hives as "hive\key=value" lines.
QStringList registryLines(const QString &root, const Names &names)
{
    QStringList lines;
    for (const QString &h : kHives) {
        QMap<QString, QString> values;
        if (!readHive(root + QStringLiteral("/registry/") + h + QStringLiteral(".ini"), names, &values))
            lines << h + QStringLiteral(" does not parse");
        for (auto it = values.cbegin(); it != values.cend(); ++it) {
            // The size counts what the folder holds at that moment, a client moved aside by the
            // run it was learned from included; a rerun that swept it rightly counts less.
            if (it.key().endsWith(QLatin1String("/EstimatedSize")))
                continue;
            lines << h + QLatin1Char('\\') + it.key() + QLatin1Char('=') + it.value();
        }
    }
    return lines;
}

// At any kill each hive parses, keeps every value it had, and holds each value either as it was
// or as the uninterrupted run leaves it: a torn or half-written file shows up as neither.
QString hiveDamage(const QString &root, const Names &names,
    const QMap<QString, QMap<QString, QString>> &before, const QMap<QString, QMap<QString, QString>> &after)
{
    QStringList damage;
    for (const QString &h : kHives) {
        QMap<QString, QString> now;
        if (!readHive(root + QStringLiteral("/registry/") + h + QStringLiteral(".ini"), names, &now))
            damage << h + QStringLiteral(" does not parse");
        const QMap<QString, QString> was = before.value(h);
        const QMap<QString, QString> will = after.value(h);
        for (auto it = was.cbegin(); it != was.cend(); ++it) {
            if (!now.contains(it.key()))
                damage << h + QStringLiteral(" lost ") + it.key();
        }
        for (auto it = now.cbegin(); it != now.cend(); ++it) {
            const bool old = was.contains(it.key()) && was.value(it.key()) == it.value();
            const bool fresh = will.contains(it.key()) && will.value(it.key()) == it.value();
            if (!old && !fresh)
                damage << h + QStringLiteral(" holds neither the old nor the new ") + it.key()
                        + QLatin1Char('=') + it.value();
        }
    }
    return damage.join(QStringLiteral("; "));
}

QMap<QString, QMap<QString, QString>> hives(const QString &root, const Names &names)
{
    QMap<QString, QMap<QString, QString>> all;
    for (const QString &h : kHives)
        readHive(root + QStringLiteral("/registry/") + h + QStringLiteral(".ini"), names, &all[h]);
    return all;
}

// Every entry below root, normalised: folders, links with their targets, files with a digest of
// their contents (the hives' contents are compared value by value instead). The programs' own logs
// grow with every run: they tell what happened, they are not the machine's state.
QStringList treeLines(const QString &root, const Names &names, const QStringList &skip = {})
{
    static const QRegularExpression programLog(QStringLiteral("/AppData/Local/Temp/vantrix-[a-z]+\\.log$"));
    QStringList lines;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (std::any_of(skip.begin(), skip.end(), [&](const QString &s) {
                return !s.isEmpty() && (path == s || path.startsWith(s + QLatin1Char('/')));
            }))
            continue;
        if (programLog.match(path).hasMatch())
            continue;
        const QFileInfo info = it.fileInfo();
        QString line = names.apply(path);
        if (info.isSymLink())
            line += QStringLiteral(" -> ") + names.apply(info.symLinkTarget());
        else if (info.isDir())
            line += QLatin1Char('/');
        else if (!isHive(path))
            line += QLatin1Char(' ') + sha1Hex(readFile(path)).left(12);
        lines << line;
    }
    lines.sort();
    return lines;
}

// Name, size and modification time of every file below dir: enough to see a write, without reading
// the installer's tens of megabytes for each row.
QStringList stamps(const QString &dir)
{
    QStringList lines;
    QDirIterator it(dir, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo &info = it.fileInfo();
        lines << QStringLiteral("%1 %2 %3")
                     .arg(info.filePath())
                     .arg(info.size())
                     .arg(info.lastModified().toMSecsSinceEpoch());
    }
    lines.sort();
    return lines;
}

// The lines that differ, for a failure message; empty when both lists are the same.
QString difference(const QStringList &actual, const QStringList &expected)
{
    QStringList diff;
    for (const QString &line : actual) {
        if (!expected.contains(line))
            diff << QStringLiteral("+ ") + line;
    }
    for (const QString &line : expected) {
        if (!actual.contains(line))
            diff << QStringLiteral("- ") + line;
    }
    return diff.join(QLatin1Char('\n'));
}

// The named pipe stand-in of the machine root VX_SYSROOT names: a killed program leaves it behind,
// the next one of the family must take it away again.
bool instanceSocketLeft()
{
    return QFileInfo::exists(Platform::singleInstanceName());
}

// One value of a hive, read afresh.
QString hiveValue(const QString &root, const QString &hiveName, const QString &key)
{
    QMap<QString, QString> values;
    readHive(root + QStringLiteral("/registry/") + hiveName + QStringLiteral(".ini"), Names {}, &values);
    return values.value(key);
}

// The machine root is marked before its first values are written.
bool seededWithoutValues(const QString &root)
{
    return QFileInfo::exists(root + QStringLiteral("/registry/.seeded"))
        && hiveValue(root, QStringLiteral("HKEY_CURRENT_USER"),
            QStringLiteral("Software/Microsoft/Windows/CurrentVersion/Explorer/Shell Folders/AppData"))
               .isEmpty();
}

// Files in the registry folder besides the hives, the seed mark and Qt's lock files.
QStringList registryStrays(const QString &root)
{
    QStringList strays;
    const QStringList entries
        = QDir(root + QStringLiteral("/registry"))
              .entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &e : entries) {
        if (!e.endsWith(QLatin1String(".ini")) && !e.endsWith(QLatin1String(".lock"))
            && e != QLatin1String(".seeded"))
            strays << e;
    }
    return strays;
}

QString sizeOf(const QString &dir)
{
    qint64 bytes = 0;
    int files = 0;
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        bytes += it.fileInfo().size();
        ++files;
    }
    return QStringLiteral("%1 files, %2 bytes").arg(files).arg(bytes);
}

} // namespace

Q_DECLARE_METATYPE(Point)

class TestKillPoints : public QObject
{
    Q_OBJECT

    // ---- the updater -------------------------------------------------------------------------

    enum UpdaterCase { Standard, RenamedClient, ClientInUse };

    const QString version = QStringLiteral("5.3.0");
    const QStringList ours { QStringLiteral("update"), QStringLiteral("service.ini") };

    // An installation of 5.2.0 in a machine root of its own, the server holding 5.3.0.
    struct UpdateMachine {
        MachineRoot root;
        QTemporaryDir serverDir;
        QTemporaryDir scratch; // temporary folder of the programs, the shim's log
        FakeUpdateServer server { serverDir.path() };
        Installation inst;
        QProcess client;
        QByteArray oldClient;
        QByteArray newClient = "#!/bin/sh\n# client 5.3.0\n";
        QString exe;

        ~UpdateMachine()
        {
            client.kill();
            client.waitForFinished();
        }
        QProcessEnvironment env() const
        {
            QProcessEnvironment e = root.environment();
            e.insert(QStringLiteral("TMPDIR"), scratch.path());
            return e;
        }
        Names names() const { return Names { root.path(), {} }; }
        QString clientPath() const { return inst.dir + QLatin1Char('/') + exe; }
    };

    static Edition editionOf(int c)
    {
        Edition e;
        if (c == RenamedClient) {
            e.third = QStringLiteral("Nimbrosia");
            e.exe = QStringLiteral("VX-Nimbrosia.exe");
            e.nameEN = QStringLiteral("Nimbrosia Render");
            e.lang = QStringLiteral("en_us");
        }
        return e;
    }

    // Six files: the client, a changed library, a new data file and three that stay.
    static QList<ServedFile> served(const UpdateMachine &m, int c)
    {
        return { ServedFile { "root/", c == RenamedClient ? "VX-Nimbrosia.exe" : "VX-X.exe", m.newClient },
            ServedFile { "root/", "top.dll", "top" }, ServedFile { "root/bin", "b1.dll", "b1" },
            ServedFile { "root/bin", "b3.dll", "b3 of 5.3.0" }, ServedFile { "root/res", "icon.png", "png" },
            ServedFile { "root/res", "new.dat", "new in 5.3.0" } };
    }

    QMap<QString, QByteArray> updatedTree(const UpdateMachine &m, int c) const
    {
        QMap<QString, QByteArray> tree = installedForm(served(m, c));
        tree.insert(m.exe, tree.take(c == RenamedClient ? "VX-Nimbrosia.exe" : "VX-X.exe"));
        return tree;
    }

    QMap<QString, QByteArray> previousTree(const UpdateMachine &m, int c) const
    {
        QMap<QString, QByteArray> tree = updatedTree(m, c);
        tree.insert(m.exe, m.oldClient);
        tree.insert("bin/b3.dll", "b3 of 5.2.0");
        tree.remove("res/new.dat");
        return tree;
    }

    void prepare(UpdateMachine &m, int c)
    {
        const Edition e = editionOf(c);
        m.exe = e.exe;
        // A client in use must be a program that runs; the file guard then refuses to replace it.
        m.oldClient
            = c == ClientInUse ? readFile(testBin("vx_sleeper")) : QByteArray("#!/bin/sh\n# client 5.2.0\n");
        m.inst = makeInstallation(m.root.path(), e, "5.2.0");
        const QMap<QString, QByteArray> tree = previousTree(m, c);
        for (auto it = tree.cbegin(); it != tree.cend(); ++it)
            writeFile(m.inst.dir + "/" + it.key(), it.value());
        publish(m.serverDir.path(), version, m.server.base() + "/", served(m, c));
        m.inst.copyUpdater();
        m.inst.writeServiceIni(m.server.base(), m.server.base(), 5);
        if (c == ClientInUse) {
            QFile::setPermissions(m.clientPath(), QFile::permissions(m.clientPath()) | QFile::ExeOwner);
            m.client.start(m.clientPath(), QStringList());
            QVERIFY(m.client.waitForStarted());
            // Started is not yet running the image: until then nothing holds the file.
            const QString image = QStringLiteral("/proc/%1/exe").arg(m.client.processId());
            QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(image).symLinkTarget() == QFileInfo(m.clientPath()).canonicalFilePath(), 10000);
        }
    }

    struct Learned {
        QMap<QString, QMap<QString, QString>> hives; // as the uninterrupted run leaves them
        QStringList registry;
    };
    QMap<int, Learned> learnedUpdates;

private slots:
    void updater_data()
    {
        QTest::addColumn<int>("updaterCase");
        QTest::addColumn<Point>("point");
        const QStringList caseNames { "standard", "renamed client", "client in use" };
        for (int c : { Standard, RenamedClient, ClientInUse }) {
            UpdateMachine m;
            prepare(m, c);
            if (QTest::currentTestFailed())
                return;
            const QString log = m.scratch.path() + "/shim.log";
            const Outcome run
                = execute(m.inst.dir + "/update", { version, "--silent" }, withShim(m.env(), log, nullptr));
            QVERIFY2(
                run.finished && run.status == QProcess::NormalExit && run.code == 0, run.err.constData());
            // A client in use keeps its old file, moved aside, until the next run sweeps it.
            QMap<QString, QByteArray> tree = readTree(m.inst.dir, ours);
            for (const QString &key : tree.keys()) {
                if (c == ClientInUse && key.endsWith("_VX_DELETE"))
                    tree.remove(key);
            }
            QCOMPARE(tree, updatedTree(m, c));
            const ShimLog shim = readShimLog(log);
            const QList<QPair<QString, Point>> rows = pointsOf(shim.calls, m.names(), m.clientPath());
            // The downloads reach the disk before the first of them replaces a file: a power loss
            // must leave the old file or the new one, never an empty one.
            int firstSwap = 0;
            for (const Placing &call : shim.calls) {
                if (call.from.endsWith(QLatin1String("_DOWN_VX_DELETE"))) {
                    firstSwap = call.number;
                    break;
                }
            }
            QList<QByteArray> syncs;
            for (const QByteArray &line : readFile(log).split('\n')) {
                if (line.startsWith("sync\t"))
                    syncs << line;
            }
            QVERIFY2(firstSwap > 0 && !syncs.isEmpty() && syncs.first().mid(5).toInt() < firstSwap,
                     qPrintable(QStringLiteral("first swap at call %1, syncs: %2").arg(firstSwap).arg(QString::fromUtf8(syncs.join(' ')))));
            // The table must hold what it is about: a swap for each changed file and a write of
            // each hive; renames Qt made some other way would leave it silently short.
            QStringList kinds;
            for (const auto &row : rows)
                kinds << row.first;
            const QString all = kinds.join('\n');
            for (const char *expected : { "swap of Program Files/Vantrix/VantrixZMT/5.2.0.07415/bin/b3.dll",
                     "swap of Program Files/Vantrix/VantrixZMT/5.2.0.07415/res/new.dat",
                     "swap of Program Files/Vantrix/VantrixZMT/5.2.0.07415/VantrixZMT.exe",
                     "of HKEY_LOCAL_MACHINE", "of HKEY_CURRENT_USER" })
                QVERIFY2(all.contains(QLatin1String(expected)),
                    qPrintable(expected + QStringLiteral(" missing in:\n") + all));
            if (c == RenamedClient)
                QVERIFY2(all.contains("rename of VantrixZMT.exe to"), qPrintable(all));
            if (c == ClientInUse)
                QVERIFY2(all.contains("aside of"), qPrintable(all));
            learnedUpdates[c]
                = Learned { hives(m.root.path(), m.names()), registryLines(m.root.path(), m.names()) };
            // The other cases differ from the standard one in the steps of their client only.
            for (const auto &row : rows) {
                const QString client = QStringLiteral("/VantrixZMT.exe");
                const bool ofClient = row.second.from.contains(client) || row.second.to.contains(client)
                    || row.second.to.endsWith(QLatin1Char('/') + m.exe);
                if (c == Standard || ofClient)
                    QTest::newRow(qPrintable(caseNames[c] + ": " + row.first)) << c << row.second;
            }
        }
    }

    void updater()
    {
        QFETCH(int, updaterCase);
        QFETCH(Point, point);
        const int c = updaterCase;
        UpdateMachine m;
        prepare(m, c);
        if (QTest::currentTestFailed())
            return;
        const Names names = m.names();
        const auto before = hives(m.root.path(), names);
        const QMap<QString, QByteArray> published = readTree(m.serverDir.path());
        const QMap<QString, QByteArray> oldTree = previousTree(m, c);
        const QMap<QString, QByteArray> newTree = updatedTree(m, c);
        const QString log = m.scratch.path() + "/shim.log";

        const Outcome killed
            = execute(m.inst.dir + "/update", { version, "--silent" }, withShim(m.env(), log, &point));
        verifyKilledAt(killed, log, point, names);
        if (QTest::currentTestFailed())
            return;

        // What must hold at any kill.
        if (point.clientAway)
            QEXPECT_FAIL("", "the client in use is moved aside before the new one takes its name", Continue);
        QVERIFY2(QFileInfo::exists(m.clientPath()), "the client is missing");
        for (auto it = newTree.cbegin(); it != newTree.cend(); ++it) {
            const QString file = m.inst.dir + "/" + it.key();
            const bool exists = QFileInfo::exists(file);
            const QByteArray now = exists ? readFile(file) : QByteArray();
            const bool old = oldTree.contains(it.key()) ? exists && now == oldTree.value(it.key()) : !exists;
            if (it.key() == m.exe && point.clientAway)
                continue;
            QVERIFY2(
                old || now == it.value(), qPrintable(it.key() + " is neither the old nor the new version"));
        }
        const QString damage = hiveDamage(m.root.path(), names, before, learnedUpdates[c].hives);
        QVERIFY2(damage.isEmpty(), qPrintable(damage));
        QCOMPARE(readTree(m.serverDir.path()), published);
        // A root is marked seeded only with its values in, whatever the kill interrupted.
        QVERIFY(!seededWithoutValues(m.root.path()));

        // The user closes the client and runs the update again.
        m.client.kill();
        m.client.waitForFinished();
        const Outcome again = execute(m.inst.dir + "/update", { version, "--silent" }, m.env());
        QVERIFY2(
            again.finished && again.status == QProcess::NormalExit && again.code == 0, again.err.constData());
        QCOMPARE(readTree(m.inst.dir, ours), newTree);
        QVERIFY2(leftovers(m.inst.dir).isEmpty(), qPrintable(leftovers(m.inst.dir).join('\n')));
        QCOMPARE(m.inst.uninstallValue("DisplayVersion").toString(), version);
        QCOMPARE(m.inst.settingsValue("InstallDir").toString(), QString(m.inst.dir).replace('/', '\\'));
        verifyRegistryConverged(m.root.path(), names, learnedUpdates[c].registry);
        QVERIFY(!instanceSocketLeft());
    }

    // ---- the installer -----------------------------------------------------------------------

private:
    enum InstallerCase { Fresh, Reinstall };

    FakeHttp service;
    QStringList installerFolder;
    const QString exe = QStringLiteral("VX-Nimbrosia.exe");

    struct InstallMachine {
        MachineRoot root;
        QTemporaryDir scratch;
        QString old; // the version folder of the installation there before, if any

        QProcessEnvironment env() const
        {
            QProcessEnvironment e = root.environment();
            e.insert(QStringLiteral("TMPDIR"), scratch.path());
            e.insert(QStringLiteral("VX_STANDIN_LOG"), scratch.path() + QStringLiteral("/starts.log"));
            return e;
        }
        QString product() const
        {
            return root.path() + QStringLiteral("/Program Files/Nimbrosia/VantrixZMT");
        }
        QStringList versionFolders() const
        {
            QStringList found;
            for (const QString &v : QDir(product()).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
                found << product() + QLatin1Char('/') + v;
            return found;
        }
        QString user() const { return root.path() + QStringLiteral("/Users/") + MachineRoot::user(); }
        QString recordedDir() const
        {
            return hiveValue(root.path(), QStringLiteral("HKEY_LOCAL_MACHINE"),
                QStringLiteral("Software/Microsoft/Windows/CurrentVersion/Uninstall/VantrixZMT/installDir"));
        }
        QString settingsDir() const
        {
            return hiveValue(root.path(), QStringLiteral("HKEY_CURRENT_USER"),
                QStringLiteral("Software/Norvale/VantrixZMT/Settings/InstallDir"));
        }
        QString runValue() const
        {
            return hiveValue(root.path(), QStringLiteral("HKEY_LOCAL_MACHINE"),
                QStringLiteral("Software/Microsoft/Windows/CurrentVersion/Run/VX-Nimbrosia.exe"));
        }
    };

    Outcome install(const QProcessEnvironment &env)
    {
        return execute(installerPath() + QStringLiteral("/install"), { QStringLiteral("--silent") }, env,
            installerPath());
    }

    void prepare(InstallMachine &m, int c)
    {
        if (c != Reinstall)
            return;
        const Outcome first = install(m.env());
        QVERIFY2(first.finished && first.code == 0, first.err.constData());
        QCOMPARE(m.versionFolders().size(), 1);
        m.old = m.versionFolders().first();
    }

    static Names namesOf(const InstallMachine &m, const QString &fresh, const QString &killedRun = QString())
    {
        return Names { m.root.path(),
            { { QFileInfo(m.old).fileName(), QStringLiteral("<old>") },
                { QFileInfo(fresh).fileName(), QStringLiteral("<new>") },
                { QFileInfo(killedRun).fileName(), QStringLiteral("<killed>") } } };
    }

    // The uninstaller of the recorded installation. The product folder, with every version folder
    // in it, is left to its batch, which starts after a pause of a second: its work is awaited once
    // for each case, and each row checks that its batch names that folder.
    void uninstall(const InstallMachine &m, const QString &dir, bool awaitBatch)
    {
        const Outcome r
            = execute(dir + QStringLiteral("/uninstall.exe"), { QStringLiteral("--silent") }, m.env());
        QVERIFY2(r.finished && r.status == QProcess::NormalExit && r.code == 0, r.err.constData());
        const QString batch = m.root.path() + QStringLiteral("/ClearZMT.bat");
        if (awaitBatch) {
            QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(batch), 15000);
            QVERIFY(!QFileInfo::exists(m.product()));
            return;
        }
        static const QRegularExpression removal(
            QStringLiteral("^rd \"(.*)\" /s /q\r?$"), QRegularExpression::MultilineOption);
        const QRegularExpressionMatch rd = removal.match(QString::fromLocal8Bit(readFile(batch)));
        QVERIFY2(rd.hasMatch(), readFile(batch).constData());
        QCOMPARE(QDir::cleanPath(Platform::nativePath(rd.captured(1))), m.product());
    }

    struct LearnedInstall {
        QMap<QString, QMap<QString, QString>> hives;
        QStringList registry;
        QStringList tree;
        QStringList registryUninstalled;
        QStringList treeUninstalled;
    };
    QMap<int, LearnedInstall> learnedInstalls;

    // The installer folder every row installs from, made once. A static, so that it is removed
    // even when QtTest ends the program with exit(), as it does after listing the rows.
    QString installerPath()
    {
        static QTemporaryDir dir;
        if (installerFolder.isEmpty()) {
            Edition partner;
            partner.third = QStringLiteral("Nimbrosia");
            partner.exe = exe;
            partner.nameEN = QStringLiteral("Nimbrosia Render");
            partner.lang = QStringLiteral("en_us");
            makeInstallerFolder(dir.path(), partner, service.base());
            installerFolder = stamps(dir.path());
        }
        return dir.path();
    }

private slots:
    void installer_data()
    {
        QTest::addColumn<int>("installerCase");
        QTest::addColumn<Point>("point");
        const QStringList caseNames { "fresh", "reinstall" };
        for (int c : { Fresh, Reinstall }) {
            InstallMachine m;
            prepare(m, c);
            if (QTest::currentTestFailed())
                return;
            const QString log = m.scratch.path() + QStringLiteral("/shim.log");
            const Outcome run = install(withShim(m.env(), log, nullptr));
            QVERIFY2(
                run.finished && run.status == QProcess::NormalExit && run.code == 0, run.err.constData());
            const QString dir = Platform::nativePath(m.recordedDir());
            QVERIFY2(QFileInfo(dir + QLatin1Char('/') + exe).isFile(), qPrintable(dir));
            const Names names = namesOf(m, dir);
            const ShimLog shim = readShimLog(log);
            // A reinstallation differs from a first one in what the registry named before: its rows
            // are the hive writes, where the records move from the old folder to the new one.
            const QList<QPair<QString, Point>> rows
                = pointsOf(shim.calls, names, dir + QLatin1Char('/') + exe, c == Reinstall);
            QStringList kinds;
            for (const auto &row : rows)
                kinds << row.first;
            const QString all = kinds.join('\n');
            QStringList expected { "write 1 of HKEY_LOCAL_MACHINE", "of HKEY_CURRENT_USER" };
            if (c == Fresh)
                expected << "rename of VantrixZMT.exe to"
                         << "copy to";
            for (const QString &e : qAsConst(expected))
                QVERIFY2(all.contains(e), qPrintable(e + QStringLiteral(" missing in:\n") + all));
            LearnedInstall learned;
            learned.hives = hives(m.root.path(), names);
            learned.registry = registryLines(m.root.path(), names);
            learned.tree = treeLines(m.root.path(), names);
            uninstall(m, dir, true);
            learned.registryUninstalled = registryLines(m.root.path(), names);
            learned.treeUninstalled = treeLines(m.root.path(), names);
            learnedInstalls[c] = learned;
            for (const auto &row : rows)
                QTest::newRow(qPrintable(caseNames[c] + ": " + row.first)) << c << row.second;
        }
    }

    void installer()
    {
        QFETCH(int, installerCase);
        QFETCH(Point, point);
        const int c = installerCase;
        const LearnedInstall &learned = learnedInstalls[c];
        InstallMachine m;
        prepare(m, c);
        if (QTest::currentTestFailed())
            return;
        const auto before = hives(m.root.path(), namesOf(m, QString()));
        const QByteArray client = readFile(testBin(QStringLiteral("vx_standin")));
        const QString log = m.scratch.path() + QStringLiteral("/shim.log");

        const Outcome killed = install(withShim(m.env(), log, &point));
        QStringList created = m.versionFolders();
        created.removeAll(m.old);
        QVERIFY2(created.size() <= 1, qPrintable(created.join('\n')));
        const QString killedRun = created.value(0);
        verifyKilledAt(killed, log, point, namesOf(m, killedRun));
        if (QTest::currentTestFailed())
            return;

        // What must hold at any kill: the installer folder is untouched, the hives are whole, and
        // whatever the registry names holds the whole client.
        QCOMPARE(stamps(installerPath()), installerFolder);
        const QString damage = hiveDamage(m.root.path(), namesOf(m, killedRun), before, learned.hives);
        QVERIFY2(damage.isEmpty(), qPrintable(damage));
        const QString runValue = m.runValue();
        const QString started = QString(runValue).remove(QRegularExpression(QStringLiteral(" RegAutoRun$")));
        for (const QString &named : { m.recordedDir(), m.settingsDir(),
                 runValue.isEmpty() ? QString() : QFileInfo(Platform::nativePath(started)).path() }) {
            if (!named.isEmpty())
                QVERIFY2(readFile(Platform::nativePath(named) + QLatin1Char('/') + exe) == client,
                    qPrintable("no whole client in " + named));
        }
        if (!m.old.isEmpty())
            QCOMPARE(readFile(m.old + QLatin1Char('/') + exe), client);
        const QStringList recordedAtKill { Platform::nativePath(m.recordedDir()),
            Platform::nativePath(m.settingsDir()) };
        const bool unrecorded = !killedRun.isEmpty() && !recordedAtKill.contains(killedRun);
        // A root is marked seeded only with its values in, whatever the kill interrupted.
        QVERIFY(!seededWithoutValues(m.root.path()));
        const QString leftBehind = killedRun.isEmpty() ? QString() : sizeOf(killedRun);
        if (unrecorded)
            qInfo("the killed run's version folder holds %s and no record names it", qPrintable(leftBehind));

        const Outcome again = install(m.env());
        QVERIFY2(
            again.finished && again.status == QProcess::NormalExit && again.code == 0, again.err.constData());
        const QString dir = Platform::nativePath(m.recordedDir());
        QVERIFY2(!dir.isEmpty() && dir != killedRun && dir != m.old, qPrintable(dir));
        const Names names = namesOf(m, dir, killedRun);

        // The installation is whole and everything points into it.
        QCOMPARE(readFile(dir + QLatin1Char('/') + exe), client);
        QCOMPARE(m.settingsDir(), m.recordedDir());
        QCOMPARE(m.runValue(), m.recordedDir() + QLatin1Char('\\') + exe + QStringLiteral(" RegAutoRun"));
        const QString menu = m.user()
            + QStringLiteral("/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Nimbrosia Render");
        QCOMPARE(QFileInfo(menu + QStringLiteral("/start Nimbrosia Render.lnk")).symLinkTarget(),
            dir + QLatin1Char('/') + exe);
        QCOMPARE(QFileInfo(menu + QStringLiteral("/uninstall Nimbrosia Render.lnk")).symLinkTarget(),
            dir + QStringLiteral("/uninstall.exe"));
        QCOMPARE(QFileInfo(m.user() + QStringLiteral("/Desktop/Nimbrosia Render.lnk")).symLinkTarget(),
            dir + QLatin1Char('/') + exe);
        verifyRegistryConverged(m.root.path(), names, learned.registry);
        // The killed run's folder is judged on its own below.
        const QString tree
            = difference(treeLines(m.root.path(), names, { killedRun, m.root.path() + "/registry" }),
                treeWithout(learned.tree, "<root>/registry"));
        QVERIFY2(tree.isEmpty(), qPrintable(tree));
        // A version folder that no record named when the run was killed is nobody's: the next run
        // removes it rather than leave it until the whole product is removed.
        QVERIFY2(killedRun.isEmpty() || !QFileInfo::exists(killedRun) || recordedAtKill.contains(killedRun),
            qPrintable("left by the killed run, recorded nowhere: " + killedRun + " (" + leftBehind + ")"));
        QVERIFY(!instanceSocketLeft());

        // Uninstalling leaves what it leaves after an uninterrupted installation.
        uninstall(m, dir, false);
        if (QTest::currentTestFailed())
            return;
        const QStringList regUninstalled = registryLines(m.root.path(), names);
        const QString regLeft = difference(regUninstalled, learned.registryUninstalled);
        QVERIFY2(regLeft.isEmpty(), qPrintable(regLeft));
        const QString left = difference(
            treeLines(m.root.path(), names, { m.product(), m.root.path() + QStringLiteral("/ClearZMT.bat") }),
            learned.treeUninstalled);
        QVERIFY2(left.isEmpty(), qPrintable(left));
        QVERIFY(!instanceSocketLeft());
    }

    // ---- the uninstaller ---------------------------------------------------------------------

private:
    enum UninstallerCase { PartnerEdition, CorvantaEdition };

    // An installation the real installer made, with what the client adds outside its folder (a
    // 3ds Max start-up script, a SketchUp plug-in) beside what others keep there.
    struct UninstallMachine : InstallMachine {
        QString dir;
        QString record;
        QString exe;
        QString maxScripts;
        QString plugins;
        QString productDir() const { return QFileInfo(dir).path(); }
        QString batch() const { return root.path() + QStringLiteral("/ClearZMT.bat"); }
        Names names() const
        {
            return Names { root.path(), { { QFileInfo(dir).fileName(), QStringLiteral("<version>") } } };
        }
    };

    // Corvanta's installer folder, made once like the other.
    QString corvantaInstallerPath()
    {
        static QTemporaryDir dir;
        if (!QFileInfo::exists(dir.path() + QStringLiteral("/install"))) {
            Edition corvanta;
            corvanta.third = QStringLiteral("Corvanta");
            corvanta.exe = QStringLiteral("VxUnity.exe");
            corvanta.lang = QStringLiteral("en_us");
            makeInstallerFolder(dir.path(), corvanta, service.base());
        }
        return dir.path();
    }

    void prepare(UninstallMachine &m, int c)
    {
        const QString folder = c == CorvantaEdition ? corvantaInstallerPath() : installerPath();
        const Outcome installed
            = execute(folder + QStringLiteral("/install"), { QStringLiteral("--silent") }, m.env(), folder);
        QVERIFY2(installed.finished && installed.code == 0, installed.err.constData());
        m.record = c == CorvantaEdition ? QStringLiteral("VantrixCV") : QStringLiteral("VantrixZMT");
        m.exe = c == CorvantaEdition ? QStringLiteral("VxUnity.exe") : exe;
        m.dir = Platform::nativePath(hiveValue(m.root.path(), QStringLiteral("HKEY_LOCAL_MACHINE"),
            QStringLiteral("Software/Microsoft/Windows/CurrentVersion/Uninstall/") + m.record
                + QStringLiteral("/installDir")));
        QVERIFY2(QFileInfo(m.dir + QLatin1Char('/') + m.exe).isFile(), qPrintable(m.dir));
        m.maxScripts = m.root.path() + QStringLiteral("/Autodesk/3ds Max 2014/scripts/Startup");
        for (const char *script : { "vantrixMenu.ms", "o_vantrixMenu.ms", "other.ms" })
            writeFile(m.maxScripts + QLatin1Char('/') + QLatin1String(script), "--");
        auto hklm = hive(m.root.path(), QStringLiteral("HKEY_LOCAL_MACHINE"));
        hklm->setValue(QStringLiteral("SOFTWARE/Autodesk/3dsMax/16.0/Installdir"),
            QStringLiteral("C:\\Autodesk\\3ds Max 2014\\"));
        hklm->sync();
        m.plugins = m.user() + QStringLiteral("/AppData/Roaming/SketchUp/2019/SketchUp/Plugins");
        writeFile(m.plugins + QStringLiteral("/Vantrix_ZMT.rb"), "load");
        writeFile(m.plugins + QStringLiteral("/Vantrix_ZMT/main.rb"), "main");
        writeFile(m.plugins + QStringLiteral("/other_plugin.rb"), "other");
    }

    Outcome uninstall(const UninstallMachine &m, const QString &log, const Point *killAt)
    {
        const Names names = m.names();
        return execute(m.dir + QStringLiteral("/uninstall.exe"), { QStringLiteral("--silent") },
            withShim(m.env(), log, killAt, &names));
    }

    static bool isRemoval(const Placing &c)
    {
        return c.call == QLatin1String("unlink") || c.call == QLatin1String("rmdir")
            || c.call == QLatin1String("remove");
    }

    // The step of the removal a path belongs to; empty for the registry's own files (locks,
    // temporaries) and anything else, which are no points of their own.
    static QString stepOf(const UninstallMachine &m, const QString &path)
    {
        if (path == m.productDir() || path.startsWith(m.productDir() + QLatin1Char('/')))
            return QStringLiteral("the installation's files");
        if (path.endsWith(QLatin1String(".lnk")) || path.startsWith(m.user() + QStringLiteral("/AppData/Roaming/Microsoft")))
            return QStringLiteral("the shortcuts");
        if (path.startsWith(m.maxScripts + QLatin1Char('/')))
            return QStringLiteral("the 3ds Max script");
        if (path.startsWith(m.plugins + QLatin1Char('/')))
            return QStringLiteral("the SketchUp plug-in");
        return QString();
    }

    // Every hive write before and after, and of each step of the removal its first call before
    // and after and its last after: the files between are removed alike, two folders at a time.
    // Each point is counted on its own target, which the threads' interleaving cannot move.
    static QList<QPair<QString, Point>> removalPointsOf(const QList<Placing> &calls, const UninstallMachine &m)
    {
        const Names names = m.names();
        QList<QPair<QString, Point>> rows;
        QHash<QString, int> onTarget;
        QHash<QString, int> hiveWrites;
        struct Step {
            QString name;
            QList<QPair<Placing, int>> calls; // with the number of the call on its target
        };
        QList<Step> steps;
        const auto add = [&](const QString &what, const Placing &c, int nth, bool before) {
            rows << qMakePair(QStringLiteral("%1 %2").arg(before ? "before" : "after", what),
                Point { nth, before, placed(names, c.from), placed(names, c.to), false, true });
        };
        for (const Placing &c : calls) {
            const int nth = ++onTarget[c.to];
            if (c.error != 0)
                continue;
            if (!isRemoval(c)) {
                if (isHive(c.to)) {
                    const QString what = describe(c, names, hiveWrites);
                    add(what, c, nth, true);
                    add(what, c, nth, false);
                }
                continue;
            }
            const QString step = stepOf(m, c.to);
            if (step.isEmpty())
                continue;
            if (steps.isEmpty() || steps.last().name != step)
                steps << Step { step, {} };
            steps.last().calls << qMakePair(c, nth);
        }
        for (const Step &step : qAsConst(steps)) {
            const auto what = [&](const Placing &c, const char *which) {
                return QStringLiteral("removing %1 (%2 of %3)")
                    .arg(names.apply(c.to).remove(QStringLiteral("<root>/")), QLatin1String(which), step.name);
            };
            const auto &first = step.calls.first();
            add(what(first.first, "first"), first.first, first.second, true);
            add(what(first.first, "first"), first.first, first.second, false);
            if (step.calls.size() > 1)
                add(what(step.calls.last().first, "last"), step.calls.last().first, step.calls.last().second, false);
        }
        return rows;
    }

    // What the uninstaller removed that an uninterrupted run does not: nothing, whatever the kill.
    // The instance socket, named after the machine root, is its own.
    static QStringList removedBeyond(const ShimLog &shim, const Names &names, const QSet<QString> &learned)
    {
        QStringList beyond;
        for (const Placing &c : shim.calls) {
            if (isRemoval(c) && c.error == 0 && !learned.contains(placed(names, c.to))
                && c.to != Platform::singleInstanceName())
                beyond << placed(names, c.to);
        }
        return beyond;
    }

    static bool hasGroup(const QMap<QString, QString> &values, const QString &group)
    {
        for (auto it = values.cbegin(); it != values.cend(); ++it) {
            if (it.key().startsWith(group + QLatin1Char('/')))
                return true;
        }
        return false;
    }

    struct LearnedRemoval {
        QMap<QString, QMap<QString, QString>> hives;
        QStringList registry;
        QStringList tree; // the whole machine but the registry and the batch, before the batch ran
        QSet<QString> removed;
    };
    QMap<int, LearnedRemoval> learnedRemovals;

private slots:
    void uninstaller_data()
    {
        QTest::addColumn<int>("uninstallerCase");
        QTest::addColumn<Point>("point");
        const QStringList caseNames { "partner", "Corvanta" };
        for (int c : { PartnerEdition, CorvantaEdition }) {
            UninstallMachine m;
            prepare(m, c);
            if (QTest::currentTestFailed())
                return;
            const Names names = m.names();
            const QString log = m.scratch.path() + QStringLiteral("/shim.log");
            const Outcome run = uninstall(m, log, nullptr);
            QVERIFY2(run.finished && run.status == QProcess::NormalExit && run.code == 0, run.err.constData());
            const ShimLog shim = readShimLog(log);
            LearnedRemoval learned;
            learned.hives = hives(m.root.path(), names);
            learned.registry = registryLines(m.root.path(), names);
            learned.tree = treeLines(m.root.path(), names, { m.root.path() + QStringLiteral("/registry"), m.batch() });
            // The uninterrupted run is the yardstick of the rows: it removes only what is ours.
            QStringList foreign;
            for (const Placing &call : shim.calls) {
                if (!isRemoval(call) || call.error != 0)
                    continue;
                learned.removed << placed(names, call.to);
                const bool registryOwn = call.to.startsWith(m.root.path() + QStringLiteral("/registry/"))
                    && (call.to.endsWith(QLatin1String(".lock")) || isHiveTemp(call.to));
                const bool temporary = call.to.startsWith(m.scratch.path() + QLatin1Char('/'))
                    || call.to == Platform::singleInstanceName();
                if (stepOf(m, call.to).isEmpty() && !registryOwn && !temporary)
                    foreign << call.to;
            }
            QVERIFY2(foreign.isEmpty(), qPrintable("removed, not ours: " + foreign.join('\n')));
            for (const QString &kept : QStringList { m.maxScripts + QStringLiteral("/o_vantrixMenu.ms"),
                     m.maxScripts + QStringLiteral("/other.ms"), m.plugins + QStringLiteral("/other_plugin.rb") })
                QVERIFY2(QFileInfo::exists(kept), qPrintable(kept));
            // Corvanta's client has no 3ds Max or SketchUp part; the others' are another edition's.
            const bool corvanta = c == CorvantaEdition;
            QCOMPARE(QFileInfo::exists(m.maxScripts + QStringLiteral("/vantrixMenu.ms")), corvanta);
            QCOMPARE(QFileInfo::exists(m.plugins + QStringLiteral("/Vantrix_ZMT.rb")), corvanta);
            learnedRemovals[c] = learned;

            const QList<QPair<QString, Point>> rows = removalPointsOf(shim.calls, m);
            QStringList kinds;
            for (const auto &row : rows)
                kinds << row.first;
            const QString all = kinds.join('\n');
            QStringList expected { "write 1 of HKEY_LOCAL_MACHINE", "write 2 of HKEY_LOCAL_MACHINE",
                "write 1 of HKEY_CURRENT_USER", "of the shortcuts", "of the installation's files" };
            if (!corvanta)
                expected << "of the 3ds Max script" << "of the SketchUp plug-in";
            for (const QString &e : qAsConst(expected))
                QVERIFY2(all.contains(e), qPrintable(e + QStringLiteral(" missing in:\n") + all));
            // The batch takes the product folder once the uninstaller has ended.
            QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(m.batch()), 15000);
            QVERIFY(!QFileInfo::exists(m.productDir()));
            for (const auto &row : rows)
                QTest::newRow(qPrintable(caseNames[c] + ": " + row.first)) << c << row.second;
        }
    }

    void uninstaller()
    {
        QFETCH(int, uninstallerCase);
        QFETCH(Point, point);
        const int c = uninstallerCase;
        const LearnedRemoval &learned = learnedRemovals[c];
        UninstallMachine m;
        prepare(m, c);
        if (QTest::currentTestFailed())
            return;
        const Names names = m.names();
        const QString registry = m.root.path() + QStringLiteral("/registry");
        const auto before = hives(m.root.path(), names);
        const QString log = m.scratch.path() + QStringLiteral("/shim.log");

        const Outcome killed = uninstall(m, log, &point);
        QVERIFY2(killed.finished && killed.status == QProcess::CrashExit && killed.code == SIGKILL,
            qPrintable(QStringLiteral("ended with status %1, code %2: %3")
                           .arg(killed.status)
                           .arg(killed.code)
                           .arg(QString::fromUtf8(killed.err))));
        const ShimLog shim = readShimLog(log);
        QCOMPARE(shim.side, QString(point.before ? "before" : "after"));
        QCOMPARE(placed(names, shim.to), point.to);

        // What must hold at any kill: nothing went that an uninterrupted run keeps, each hive
        // parses and holds only values it held before, the entries a rerun needs go only once the
        // files are gone, and the record goes last.
        const QStringList beyond = removedBeyond(shim, names, learned.removed);
        QVERIFY2(beyond.isEmpty(), qPrintable("removed by the killed run: " + beyond.join('\n')));
        const auto now = hives(m.root.path(), names);
        for (const QString &h : kHives) {
            QMap<QString, QString> values;
            QVERIFY2(readHive(registry + QLatin1Char('/') + h + QStringLiteral(".ini"), names, &values),
                qPrintable(h + " does not parse"));
            for (auto it = now[h].cbegin(); it != now[h].cend(); ++it) {
                QVERIFY2(before[h].contains(it.key()) && before[h].value(it.key()) == it.value(),
                    qPrintable(h + " gained " + it.key()));
            }
            for (auto it = learned.hives[h].cbegin(); it != learned.hives[h].cend(); ++it) {
                QVERIFY2(now[h].contains(it.key()) && now[h].value(it.key()) == it.value(),
                    qPrintable(h + " lost " + it.key()));
            }
        }
        const bool runThere = now[QStringLiteral("HKEY_LOCAL_MACHINE")].contains(
            QStringLiteral("Software/Microsoft/Windows/CurrentVersion/Run/") + m.exe);
        const bool settingsThere
            = hasGroup(now[QStringLiteral("HKEY_CURRENT_USER")], QStringLiteral("Software/Norvale/") + m.record);
        const bool recordThere = hasGroup(now[QStringLiteral("HKEY_LOCAL_MACHINE")],
            QStringLiteral("Software/Microsoft/Windows/CurrentVersion/Uninstall/") + m.record);
        if (!runThere || !settingsThere || !recordThere) {
            const QString files = difference(treeLines(m.root.path(), names, { registry, m.batch() }), learned.tree);
            QVERIFY2(files.isEmpty(), qPrintable("a registry entry went while files were left:\n" + files));
        }
        QVERIFY2(recordThere || (!runThere && !settingsThere), "the record went before the other entries");
        QVERIFY(!seededWithoutValues(m.root.path()));

        // The user runs the uninstaller again: it finishes what the killed run left.
        const QString rerunLog = m.scratch.path() + QStringLiteral("/rerun.log");
        const Outcome again = uninstall(m, rerunLog, nullptr);
        QVERIFY2(again.finished && again.status == QProcess::NormalExit, again.err.constData());
        const QStringList rerunBeyond = removedBeyond(readShimLog(rerunLog), names, learned.removed);
        QVERIFY2(rerunBeyond.isEmpty(), qPrintable("removed by the rerun: " + rerunBeyond.join('\n')));
        // Without the record there is nothing to uninstall: the run is refused.
        QVERIFY2(again.code == (recordThere ? 0 : 1), again.err.constData());
        verifyRegistryConverged(m.root.path(), names, learned.registry);
        const QString product = names.apply(m.productDir());
        const QString left = difference(treeLines(m.root.path(), names, { registry, m.batch(), m.productDir() }),
            treeWithout(learned.tree, product));
        QVERIFY2(left.isEmpty(), qPrintable(left));
        // A refused rerun ends before it takes the instance; the killed run's socket is then left
        // to the next program of the family.
        if (recordThere)
            QVERIFY(!instanceSocketLeft());
        if (!recordThere)
            QEXPECT_FAIL("", "killed between the record's removal and the batch's start, the product folder "
                             "keeps what the batch would have taken",
                Continue);
        QVERIFY2(QFileInfo::exists(m.batch()), "no batch takes the product folder");
        if (QFileInfo::exists(m.batch())) {
            static const QRegularExpression removal(
                QStringLiteral("^rd \"(.*)\" /s /q\r?$"), QRegularExpression::MultilineOption);
            const QRegularExpressionMatch rd = removal.match(QString::fromLocal8Bit(readFile(m.batch())));
            QVERIFY2(rd.hasMatch(), readFile(m.batch()).constData());
            QCOMPARE(QDir::cleanPath(Platform::nativePath(rd.captured(1))), m.productDir());
        }
    }

private:
    static QStringList treeWithout(QStringList lines, const QString &prefix)
    {
        lines.erase(std::remove_if(
                        lines.begin(), lines.end(), [&](const QString &l) { return l.startsWith(prefix); }),
            lines.end());
        return lines;
    }

    // Died by SIGKILL from the shim at the row's point, having placed nothing outside the machine.
    void verifyKilledAt(const Outcome &killed, const QString &log, const Point &point, const Names &names)
    {
        QVERIFY2(killed.finished, "the program did not end");
        QVERIFY2(killed.status == QProcess::CrashExit && killed.code == SIGKILL,
            qPrintable(QStringLiteral("ended with status %1, code %2: %3")
                           .arg(killed.status)
                           .arg(killed.code)
                           .arg(QString::fromUtf8(killed.err))));
        const ShimLog shim = readShimLog(log);
        QCOMPARE(shim.killedAt, point.number);
        QCOMPARE(shim.side, QString(point.before ? "before" : "after"));
        QCOMPARE(placed(names, shim.from), point.from);
        QCOMPARE(placed(names, shim.to), point.to);
        for (const Placing &c : shim.calls) {
            QVERIFY2(c.to.startsWith(names.root + QLatin1Char('/')),
                qPrintable("placed outside the machine: " + c.to));
            QVERIFY2(c.from.startsWith(names.root + QLatin1Char('/'))
                    || c.from.startsWith(QLatin1String("/proc/self/fd/")),
                qPrintable("taken from outside the machine: " + c.from));
        }
    }

    // The hives hold what an uninterrupted run leaves, and the registry folder nothing else.
    void verifyRegistryConverged(const QString &root, const Names &names, const QStringList &expected)
    {
        const QString registry = difference(registryLines(root, names), expected);
        QVERIFY2(registry.isEmpty(), qPrintable(registry));
        const QStringList left = registryStrays(root);
        QVERIFY2(left.isEmpty(), qPrintable(left.join(' ')));
        QStringList locks = QDir(root + QStringLiteral("/registry"))
                                .entryList({ QStringLiteral("*.lock") }, QDir::Files | QDir::Hidden);
        QVERIFY2(locks.isEmpty(), qPrintable(locks.join(' ')));
    }
};

QTEST_GUILESS_MAIN(TestKillPoints)
#include "tst_killpoints.moc"
