#include "QtAppPaths.h"

#include <QCoreApplication>
#include <QDir>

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

QString ImagePath(const QString& name)
{
    return QDir(ModuleDirectory()).filePath(QStringLiteral("images/") + name);
}
