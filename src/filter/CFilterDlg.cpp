#include "CFilterDlg.h"

#include "command/CanLimits.h"
#include "controls/QtDialogUnits.h"
#include "controls/QtMessageBox.h"
#include "device/CMachineThd.h"
#include "device/SharedState.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>

namespace {

struct Width
{
    const char* mask;
    const char* placeholder;
    uint32_t maximum;
    const char* tip;
};

constexpr Width kStandard{"HHH", "___", kMaxStandardId, kStandardIdRangeTip};
constexpr Width kExtended{"HHHHHHHH", "________", kMaxExtendedId, kExtendedIdRangeTip};

} // namespace

CFilterDlg::CFilterDlg(QWidget* parent) : CSubBaseDlg(parent)
{
    setObjectName(QStringLiteral("FilterPage"));
    setAccessibleName(QStringLiteral("Acceptance Filter"));
    const QFont f = font();
    auto place = [&](QWidget* w, int x, int y, int cx, int cy) { w->setGeometry(DluRect(f, x, y, cx, cy)); };

    auto* group = new QGroupBox(QStringLiteral("MaskFilter"), this);
    place(group, 8, 9, 301, 236);
    group->lower();

    auto field = [&](CLUEdit& edit, const char* name, int x, int y) {
        const QRect r = DluRect(f, x, y, 80, 14);
        edit.Init(this, r.x(), r.y(), r.width(), r.height());
        edit.Edit()->setAccessibleName(QString::fromLatin1(name));
        edit.Edit()->setObjectName(QString::fromLatin1(name));
        connect(edit.Edit(), &CLUMaskEdit::editValidated, this,
                [this](bool, CLUEdit* owner) { OnEditValidated(owner); });
    };
    // The Code field first, then the Mask field, so the tab order runs the same way.
    field(m_edCode, "Code", 62, 57);
    field(m_edMask, "Mask", 62, 27);
    QWidget::setTabOrder(m_edMask.Edit(), m_edCode.Edit());

    auto label = [&](const char* text, int x, int y, int cx) {
        auto* l = new QLabel(QString::fromLatin1(text), this);
        place(l, x, y, cx, 8);
    };
    label("Mask", 34, 30, 17);
    label("Code", 34, 60, 18);
    label("H", 148, 30, 8);
    label("H", 148, 59, 8);

    m_pEnableMask = new QCheckBox(QStringLiteral("Enable Mask Filter"), this);
    m_pEnableMask->setAccessibleName(QStringLiteral("Enable Mask Filter"));
    place(m_pEnableMask, 84, 86, 83, 10);
    m_pSet = new QPushButton(QStringLiteral("Set"), this);
    m_pSet->setAccessibleName(QStringLiteral("Set"));
    m_pSet->setAutoDefault(false);
    place(m_pSet, 61, 107, 58, 20);
    m_pExt = new QCheckBox(QStringLiteral("Ext"), this);
    m_pExt->setAccessibleName(QStringLiteral("Ext"));
    place(m_pExt, 37, 86, 30, 10);
    connect(m_pEnableMask, &QCheckBox::clicked, this, &CFilterDlg::OnEnableMaskFilter);
    connect(m_pExt, &QCheckBox::clicked, this, &CFilterDlg::OnExt);
    connect(m_pSet, &QPushButton::clicked, this, &CFilterDlg::OnSet);

    m_pEnableMask->setChecked(true);
    g_bMaskFilter = 1;
    SetupMasks(false);
    OnEnableMaskFilter();
    RefreshState();
}

void CFilterDlg::SetupMasks(bool extended)
{
    const Width& w = extended ? kExtended : kStandard;
    const QString mask = QString::fromLatin1(w.mask);
    const QString placeholder = QString::fromLatin1(w.placeholder);
    m_edCode.SetMask(mask, placeholder);
    m_edMask.SetMask(mask, placeholder);
    // A stored text that fits the new width shows up in its field; one that does not leaves the
    // field as it was.
    m_edCode.SetText(QString::fromStdWString(g_strAccCode));
    m_edMask.SetText(QString::fromStdWString(g_strAccMask));
    const QString tip = QString::fromLatin1(w.tip);
    for (CLUEdit* edit : {&m_edMask, &m_edCode}) {
        edit->SetRange(0, w.maximum);
        edit->UpdateLayout();
        edit->EnableTip();
        edit->SetTipText(tip);
    }
}

void CFilterDlg::OnEnableMaskFilter()
{
    if (m_pEnableMask->isChecked()) {
        m_edMask.Edit()->setEnabled(true);
        g_bMaskFilter = 1;
    } else {
        m_edMask.SetText(QString());
        g_strAccMask.clear();
        m_edMask.Edit()->setEnabled(false);
        g_bMaskFilter = 0;
    }
}

void CFilterDlg::OnExt()
{
    SetupMasks(m_pExt->isChecked());
}

bool CFilterDlg::OnEditValidated(CLUEdit* edit)
{
    if (edit == &m_edMask) {
        g_strAccMask = m_edMask.Text().toStdWString();
        return true;
    }
    if (edit == &m_edCode) {
        g_strAccCode = m_edCode.Text().toStdWString();
        return true;
    }
    return false;
}

void CFilterDlg::RefreshState()
{
    m_pSet->setEnabled(g_bConnected != 0 && g_bBusy == 0);
}

void CFilterDlg::OnSet()
{
    if (m_pEnableMask->isChecked() && !m_edMask.Edit()->Validate()) {
        m_edMask.Edit()->update();
        m_edMask.Edit()->setFocus();
        return;
    }
    if (!m_edCode.Edit()->Validate()) {
        m_edCode.Edit()->update();
        m_edCode.Edit()->setFocus();
        return;
    }
    if (!m_pMachine)
        return;
    if (m_pMachine->ApplyAcceptanceFilter() == 1)
        ShowMessageBox(this, QStringLiteral("Execute success"), QMessageBox::Warning);
}

void CFilterDlg::mousePressEvent(QMouseEvent* event)
{
    // A click on the page takes the focus from the field being edited, so it is validated and stored.
    if (QWidget* focused = focusWidget())
        focused->clearFocus();
    CSubBaseDlg::mousePressEvent(event);
}
