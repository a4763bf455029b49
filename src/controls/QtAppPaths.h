#pragma once
// Where the tool finds its files: the module directory (the folder of the executable) and the image
// folder that belongs to it. Tests point the module directory elsewhere.

#include <QString>

QString ModuleDirectory();
void SetModuleDirectory(const QString& directory);

// The image folder of an executable in `moduleDirectory`: "images" beside it (the build tree), else
// the installed one (<prefix>/share/kestrelbustool/images for <prefix>/bin), else "images" beside it
// again, so a missing folder is reported where the build tree would have it.
QString ImageDirectoryOf(const QString& moduleDirectory);

// "<image folder>/<name>"; the main window's "Images" spelling reaches the same folder.
QString ImagePath(const QString& name);
