#include "QtMessageBox.h"

#include <QCoreApplication>
#include <QMessageBox>

namespace {
std::function<void(const QString&)>& Hook()
{
    static std::function<void(const QString&)> hook;
    return hook;
}
} // namespace

void ShowMessageBox(QWidget* parent, const QString& text, QMessageBox::Icon icon)
{
    if (Hook()) {
        Hook()(text);
        return;
    }
    QMessageBox box(icon, QCoreApplication::applicationName(), text, QMessageBox::Ok, parent);
    box.exec();
}

void SetMessageBoxHook(std::function<void(const QString&)> hook)
{
    Hook() = std::move(hook);
}
