/*
 * Maps the program folder or edition to the installation record's name and the product folder's
 * name, and checks an installation directory before its parent is used. productFolderOf accepts
 * installDir only when it is absolute, not a drive root, not a protected folder, and a folder or
 * absent. Its parent must also carry exactly the product folder name for the record, and neither
 * of the two may be a link. It returns that parent, or empty text with the reason placed in why.
 */
#include "installlayout.h"

#include "platform/paths.h"

#include <QDir>
#include <QFileInfo>

namespace InstallLayout {

QString recordName(const QString &appDir, bool editionFileBeside, const QString &third)
{
    // With VX.ini the edition decides, as in registryNameFor. Without it, any folder path that
    // contains "VantrixZMT" selects that record, and all others select VantrixCV.
    if (editionFileBeside)
        return third == QLatin1String("Corvanta") ? QStringLiteral("VantrixCV") : QStringLiteral("VantrixZMT");
    return appDir.contains(QLatin1String("VantrixZMT")) ? QStringLiteral("VantrixZMT")
                                                         : QStringLiteral("VantrixCV");
}

QString productFolderName(const QString &recordName)
{
    return recordName == QLatin1String("VantrixCV") ? QStringLiteral("Vantrix for Unity")
                                                    : QStringLiteral("VantrixZMT");
}

QString productFolderOf(const QString &installDir, const QString &recordName, QString *why)
{
    // why is optional; callers that pass null get only the empty result.
    auto refuse = [why](const QString &reason) {
        if (why)
            *why = reason;
        return QString();
    };
    if (installDir.trimmed().isEmpty())
        return refuse(QStringLiteral("no installation directory"));
    const QString native = Platform::nativePath(installDir);
    if (!QDir::isAbsolutePath(native))
        return refuse(QStringLiteral("the installation directory is not an absolute path"));
    const QFileInfo version(cleanFolder(installDir));
    const QString product = version.path();
    // At a root such as "C:/" the file name is empty and the parent equals the path itself. For
    // "C:/Programs/Vantrix for Unity/1.2" the product is "C:/Programs/Vantrix for Unity".
    if (version.fileName().isEmpty() || product == version.filePath())
        return refuse(QStringLiteral("the installation directory is a drive root"));
    if (Platform::isProtectedFolder(version.filePath()))
        return refuse(QStringLiteral("the installation directory is a protected folder"));
    // A version folder that does not exist yet passes; only an existing non-folder is refused.
    if (version.exists() && !version.isDir())
        return refuse(QStringLiteral("the installation directory is not a folder"));
    const QFileInfo productInfo(product);
    // An exact comparison of names, so any other spelling of the product folder is refused.
    if (productInfo.fileName() != productFolderName(recordName))
        return refuse(QStringLiteral("the installation directory is not inside a \"%1\" folder")
                          .arg(productFolderName(recordName)));
    if (Platform::isProtectedFolder(product))
        return refuse(QStringLiteral("the product folder is a protected folder"));
    if (Platform::isLink(product))
        return refuse(QStringLiteral("the product folder is a link to another folder"));
    if (Platform::isLink(version.filePath()))
        return refuse(QStringLiteral("the installation directory is a link to another folder"));
    return product;
}

QString cleanFolder(const QString &installDir)
{
    // Relative parts are resolved against the working directory, and "." and ".." segments are
    // collapsed.
    return QDir::cleanPath(QFileInfo(Platform::nativePath(installDir)).absoluteFilePath());
}

} // namespace InstallLayout
