#pragma once
// The application object: records the module directory and runs the main window until it closes.
// Nothing is persisted.

#include <QApplication>
#include <QString>

class Application : public QApplication
{
    Q_OBJECT
public:
    Application(int& argc, char** argv);
    int Run();

    QString m_moduleDir;
};
