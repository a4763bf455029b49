#pragma once
// Where the tool finds its files: the module directory (the folder of the executable) and the image
// folder below it. Tests point the module directory elsewhere.

#include <QString>

QString ModuleDirectory();
void SetModuleDirectory(const QString& directory);

// "<module directory>/images/<name>"; the main window's "Images" spelling reaches the same folder.
QString ImagePath(const QString& name);
