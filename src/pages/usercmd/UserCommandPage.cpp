#include "pages/usercmd/UserCommandPage.h"

#include "controls/PageBuilder.h"
#include "controls/QtDialogUnits.h"
#include "device/LinkWorker.h"
#include "pages/usercmd/InPlaceHexEdit.h"
#include "pages/usercmd/UserCommandGrid.h"
#include "pages/usercmd/UserCommandGridAccessible.h"

#include <QCheckBox>
#include <QMouseEvent>
#include <QPushButton>

#include <algorithm>

namespace {

// The page's template, in dialog units.
constexpr QSize kPageDlu{429, 328};
constexpr QRect kGridDlu{7, 7, 319, 209};
constexpr QRect kAutoRepeatDlu{338, 24, 84, 10};
constexpr QRect kStartDlu{338, 51, 50, 14};
constexpr QRect kClearAllDlu{339, 71, 50, 14};

} // namespace

UserCommandPage::UserCommandPage(QWidget* parent) : PageBase(parent)
{
    setObjectName(QStringLiteral("UserCommandPage"));
    setAccessibleName(QStringLiteral("User Command"));
    setFont(TemplateFont(QString::fromLatin1(kShellDialogFace), 8));
    resize(DluSize(font(), kPageDlu.width(), kPageDlu.height()));

    // Created in the template's order, which is also the Tab order.
    PageBuilder build(this);
    // Qt's item view accessibility has no press action for a button drawn in a cell.
    UserCommandGridAccessible::Install();
    m_grid = build.Place(new UserCommandGrid(this), kGridDlu);
    m_autoRepeat =
        build.Check("Auto Repeat Send All", kAutoRepeatDlu, this, &UserCommandPage::OnAutoRepeat, "AutoRepeatSendAll");
    m_start = build.Button("Start", kStartDlu, this, &UserCommandPage::OnStart, "Start");
    m_clearAll = build.Button("Clear All", kClearAllDlu, this, &UserCommandPage::OnClearAll, "ClearAll");

    m_grid->SetDeleteQuery([this](int row, const std::wstring& text) { return OnDeleteQuery(row, text) != 0; });

    m_grid->SetupTable();
    m_grid->FitColumns();
    m_grid->SetMaxRows(UserCommandTable::kPageMaxRows);
    RefreshState();
}

UserCommandPage::~UserCommandPage() = default;

void UserCommandPage::RefreshState()
{
    const bool busy = LinkBusy();
    m_start->setEnabled(LinkConnected());
    m_start->setText(busy ? QStringLiteral("Stop") : QStringLiteral("Start"));
    m_start->setAccessibleName(m_start->text());
    m_autoRepeat->setEnabled(!busy);
    m_clearAll->setEnabled(!busy);
}

void UserCommandPage::LayoutControls(int cx, int cy)
{
    if (!m_autoRepeat)
        return;
    m_autoRepeat->move(cx - m_autoRepeat->width(), m_autoRepeat->y());
    const int left = m_autoRepeat->x();
    m_start->move(left, m_start->y());
    m_clearAll->move(left, m_clearAll->y());
    // The grid keeps its corner and fills the page up to the buttons, with the same gap on its right
    // as on its left.
    const QPoint corner = m_grid->pos();
    m_grid->resize(std::max(0, left - 2 * corner.x()), std::max(0, cy - m_pageMargin - corner.y()));
    m_grid->FitColumns();
}

void UserCommandPage::OnStart()
{
    // A line still being typed belongs to the table the run takes.
    m_grid->EndEditing();
    // The same button stops whatever runs: this page's table run or the Trace page's send loop.
    if (LinkBusy()) {
        if (m_machine)
            m_machine->Stop();
        return;
    }
    // The worker runs a copy: edits made while it runs wait for the next Start.
    m_lastRun = TableRun{m_grid->Table().CommandLines(), m_repeat};
    if (m_machine)
        m_machine->PostRunTable(m_lastRun);
}

void UserCommandPage::OnClearAll()
{
    m_grid->EndEditing();
    m_grid->ClearAll();
}

void UserCommandPage::OnAutoRepeat()
{
    m_repeat = m_autoRepeat->isChecked();
}

int UserCommandPage::OnDeleteQuery(int /*row*/, const std::wstring& /*text*/) const
{
    return LinkBusy() ? 0 : 1;
}

void UserCommandPage::mousePressEvent(QMouseEvent* event)
{
    // A click on the page background takes the focus from every control, so an edit ends.
    if (QWidget* focused = focusWidget())
        focused->clearFocus();
    PageBase::mousePressEvent(event);
}

bool UserCommandPage::WantsEnterKey(QObject* target) const
{
    // Enter confirms the line being typed into the grid.
    return qobject_cast<InPlaceHexEdit*>(target) != nullptr || PageBase::WantsEnterKey(target);
}

bool UserCommandPage::WantsEscapeKey(QObject* target) const
{
    // Esc cancels the line being typed into the grid; the cell keeps its text.
    return qobject_cast<InPlaceHexEdit*>(target) != nullptr;
}

bool UserCommandPage::LinkConnected() const
{
    return m_machine ? m_machine->Connected() : m_link.connected;
}

bool UserCommandPage::LinkBusy() const
{
    return m_machine ? m_machine->Busy() : m_link.busy;
}
