#include "registry.h"

#include "win32/reg64.h"

#include <QDebug>

namespace Platform {

std::unique_ptr<QSettings> openRegistryKey(const QString &fullPath)
{
    return std::make_unique<QSettings>(fullPath, QSettings::NativeFormat);
}

QString readMachineValue64(const QString &subKey, const QString &valueName)
{
    long closed = 0;
    const std::wstring value =
        Win32::readHklm64(subKey.toStdWString(), valueName.toStdWString(), &closed);
    qDebug() << "RegCloseKey" << closed;
    return QString::fromStdWString(value);
}

bool flushRegistry(QSettings &key, QString *why)
{
    // The native format writes each value when it is set and records the first refusal.
    key.sync();
    if (key.status() == QSettings::NoError)
        return true;
    qWarning() << "registry write refused:" << key.fileName() << key.status();
    if (why)
        *why = QStringLiteral("the registry refused the write");
    return false;
}

} // namespace Platform
