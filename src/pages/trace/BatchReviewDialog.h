#pragma once
// Shows the loaded batch lines, one per item, in file order. Holds its own copy, taken when it
// opens. Modal; it closes with its close button, Esc or Enter.

#include <QDialog>

#include <string>
#include <vector>

class QListWidget;

class BatchReviewDialog : public QDialog
{
    Q_OBJECT
public:
    BatchReviewDialog(std::vector<std::wstring> lines, QWidget* parent = nullptr);
    QListWidget* List() const { return m_list; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    std::vector<std::wstring> m_lines;
    QListWidget* m_list = nullptr;
};
