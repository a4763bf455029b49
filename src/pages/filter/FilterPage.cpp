#include "pages/filter/FilterPage.h"

#include "command/CanLimits.h"
#include "controls/PageBuilder.h"
#include "controls/QtDialogUnits.h"
#include "controls/QtMessageBox.h"
#include "device/LinkWorker.h"

#include <QCheckBox>
#include <QGroupBox>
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

FilterPage::FilterPage(QWidget* parent) : PageBase(parent)
{
    setObjectName(QStringLiteral("FilterPage"));
    setAccessibleName(QStringLiteral("Acceptance Filter"));
    setFont(TemplateFont(QString::fromLatin1(kShellDialogFace), 8));
    PageBuilder build(this);

    auto* group = build.Place(new QGroupBox(QStringLiteral("MaskFilter"), this), {8, 9, 301, 236});
    group->lower();

    build.SetFieldHandler([this](MaskedField* edit) { OnEditValidated(edit); });
    // The Code field first, then the Mask field, so the tab order runs the same way.
    build.Field(m_codeEdit, "Code", {62, 57, 80, 14});
    build.Field(m_maskEdit, "Mask", {62, 27, 80, 14});
    QWidget::setTabOrder(m_maskEdit.Edit(), m_codeEdit.Edit());

    build.Label("Mask", {34, 30, 17, 8}, Qt::AlignLeft, m_maskEdit.Edit());
    build.Label("Code", {34, 60, 18, 8}, Qt::AlignLeft, m_codeEdit.Edit());
    build.Label("H", {148, 30, 8, 8});
    build.Label("H", {148, 59, 8, 8});

    m_enableMask = build.Check("Enable Mask Filter", {84, 86, 83, 10}, this, &FilterPage::OnEnableMaskFilter);
    m_set = build.Button("Set", {61, 107, 58, 20}, this, &FilterPage::OnSet);
    m_set->setAutoDefault(false);
    m_ext = build.Check("Ext", {37, 86, 30, 10}, this, &FilterPage::OnExt);

    {
        // The set-up below runs the handler once, itself.
        const QSignalBlocker blocker(m_enableMask);
        m_enableMask->setChecked(true);
    }
    m_filter.maskFilter = true;
    SetupMasks(false);
    OnEnableMaskFilter();
    RefreshState();
}

void FilterPage::SetupMasks(bool extended)
{
    const Width& w = extended ? kExtended : kStandard;
    const QString mask = QString::fromLatin1(w.mask);
    const QString placeholder = QString::fromLatin1(w.placeholder);
    m_codeEdit.SetMask(mask, placeholder);
    m_maskEdit.SetMask(mask, placeholder);
    // A stored text that fits the new width shows up in its field; one that does not leaves the
    // field as it was.
    m_codeEdit.SetText(QString::fromStdWString(m_filter.code));
    m_maskEdit.SetText(QString::fromStdWString(m_filter.mask));
    const QString tip = QString::fromLatin1(w.tip);
    for (MaskedField* edit : {&m_maskEdit, &m_codeEdit}) {
        edit->SetRange(0, w.maximum);
        edit->UpdateLayout();
        edit->EnableTip();
        edit->SetTipText(tip);
    }
}

void FilterPage::OnEnableMaskFilter()
{
    if (m_enableMask->isChecked()) {
        m_maskEdit.Edit()->setEnabled(true);
        m_filter.maskFilter = true;
    } else {
        m_maskEdit.SetText(QString());
        m_filter.mask.clear();
        m_maskEdit.Edit()->setEnabled(false);
        m_filter.maskFilter = false;
    }
}

void FilterPage::OnExt()
{
    SetupMasks(m_ext->isChecked());
}

bool FilterPage::OnEditValidated(MaskedField* edit)
{
    if (edit == &m_maskEdit) {
        m_filter.mask = m_maskEdit.Text().toStdWString();
        return true;
    }
    if (edit == &m_codeEdit) {
        m_filter.code = m_codeEdit.Text().toStdWString();
        return true;
    }
    return false;
}

void FilterPage::RefreshState()
{
    m_set->setEnabled(LinkConnected() && !LinkBusy());
}

void FilterPage::OnSet()
{
    if (m_enableMask->isChecked() && !m_maskEdit.Edit()->Validate()) {
        m_maskEdit.Edit()->update();
        m_maskEdit.Edit()->setFocus();
        return;
    }
    if (!m_codeEdit.Edit()->Validate()) {
        m_codeEdit.Edit()->update();
        m_codeEdit.Edit()->setFocus();
        return;
    }
    if (!m_machine)
        return;
    if (m_machine->ApplyAcceptanceFilter(m_filter) == 1)
        ShowMessageBox(this, QStringLiteral("Execute success"), QMessageBox::Warning);
}

void FilterPage::mousePressEvent(QMouseEvent* event)
{
    // A click on the page takes the focus from the field being edited, so it is validated and stored.
    if (QWidget* focused = focusWidget())
        focused->clearFocus();
    PageBase::mousePressEvent(event);
}

bool FilterPage::LinkConnected() const
{
    return m_machine ? m_machine->Connected() : m_link.connected;
}

bool FilterPage::LinkBusy() const
{
    return m_machine ? m_machine->Busy() : m_link.busy;
}
