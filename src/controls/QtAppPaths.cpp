#include "QtAppPaths.h"

#include "KestrelConfig.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace {
QString& Override()
{
    static QString directory;
    return directory;
}
} // namespace

QString ModuleDirectory()
{
    if (!Override().isEmpty())
        return Override();
    return QCoreApplication::applicationDirPath();
}

void SetModuleDirectory(const QString& directory)
{
    Override() = directory;
}

QString ImageDirectoryOf(const QString& moduleDirectory)
{
    const QDir module(moduleDirectory);
    const QString beside = module.filePath(QStringLiteral("images"));
    if (QFileInfo(beside).isDir())
        return beside;
    const QString installed = QDir::cleanPath(module.filePath(QString::fromLatin1(kInstalledImagesFromBinDir)));
    if (QFileInfo(installed).isDir())
        return installed;
    return beside;
}

QString ImagePath(const QString& name)
{
    return QDir(ImageDirectoryOf(ModuleDirectory())).filePath(name);
}
