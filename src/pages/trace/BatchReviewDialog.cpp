#include "pages/trace/BatchReviewDialog.h"

#include "controls/QtDialogUnits.h"

#include <QKeyEvent>
#include <QListWidget>

BatchReviewDialog::BatchReviewDialog(std::vector<std::wstring> lines, QWidget* parent)
    : QDialog(parent), m_lines(std::move(lines))
{
    setWindowTitle(QStringLiteral("Command Review"));
    setAccessibleName(QStringLiteral("Command Review"));
    setModal(true);
    setFont(TemplateFont(QString::fromLatin1(kVerdanaFace), 8));
    const QFont f = font();
    resize(DluSize(f, 235, 183));
    m_list = new QListWidget(this);
    m_list->setAccessibleName(QStringLiteral("Command Review"));
    m_list->setGeometry(DluRect(f, 7, 7, 221, 169));
    m_list->setSortingEnabled(false);
    for (const auto& line : m_lines)
        m_list->addItem(QString::fromStdWString(line));
}

void BatchReviewDialog::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        accept();
        return;
    }
    QDialog::keyPressEvent(event);
}
