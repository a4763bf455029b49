#pragma once
// The tool's message boxes: modal, one OK button, the application's name as caption. Tests replace
// the box with a hook that records the text, so nothing blocks without a user.

#include <QMessageBox>
#include <QString>

#include <functional>

class QWidget;

void ShowMessageBox(QWidget* parent, const QString& text, QMessageBox::Icon icon = QMessageBox::NoIcon);

// While a hook is set, ShowMessageBox calls it instead of showing a box. An empty hook restores the box.
void SetMessageBoxHook(std::function<void(const QString&)> hook);
// The same, for tests that also look at the box's icon.
void SetMessageBoxIconHook(std::function<void(const QString&, QMessageBox::Icon)> hook);
