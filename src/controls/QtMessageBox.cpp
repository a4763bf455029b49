#include "QtMessageBox.h"

#include <QCoreApplication>
#include <QMessageBox>

namespace {
std::function<void(const QString&, QMessageBox::Icon)>& Hook()
{
    static std::function<void(const QString&, QMessageBox::Icon)> hook;
    return hook;
}
} // namespace

void ShowMessageBox(QWidget* parent, const QString& text, QMessageBox::Icon icon)
{
    if (Hook()) {
        Hook()(text, icon);
        return;
    }
    QMessageBox box(icon, QCoreApplication::applicationName(), text, QMessageBox::Ok, parent);
    box.exec();
}

void SetMessageBoxHook(std::function<void(const QString&)> hook)
{
    if (!hook) {
        Hook() = nullptr;
        return;
    }
    Hook() = [hook = std::move(hook)](const QString& text, QMessageBox::Icon) { hook(text); };
}

void SetMessageBoxIconHook(std::function<void(const QString&, QMessageBox::Icon)> hook)
{
    Hook() = std::move(hook);
}
