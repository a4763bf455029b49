#pragma once
// The Acceptance Filter page: the mask and code the bridge's acceptance filter uses, for standard or
// extended identifiers, and whether the mask is sent at all. The page keeps its filter settings
// current (every connect applies them) and Set applies them at once, on the GUI thread.

#include "controls/MaskedField.h"
#include "controls/PageBase.h"
#include "device/LinkRequests.h"
#include "device/LinkState.h"

class LinkWorker;
class QCheckBox;
class QPushButton;

class FilterPage : public PageBase
{
    Q_OBJECT
public:
    explicit FilterPage(QWidget* parent = nullptr);

    // The worker whose ApplyAcceptanceFilter Set runs; set by the main window.
    void SetMachine(LinkWorker* machine) { m_machine = machine; }
    // The link as the worker last reported it; the main window passes each report on.
    void SetLinkState(const LinkState& link) { m_link = link; }

    // What the fields hold: what a connect applies and Set sends.
    const FilterSettings& Settings() const { return m_filter; }

    void RefreshState() override;
    void SetupMasks(bool extended);
    void OnEnableMaskFilter();
    void OnExt();
    void OnSet();
    // A field was left: its text is stored, whatever the range check said.
    bool OnEditValidated(MaskedField* edit);

    MaskedField& MaskField() { return m_maskEdit; }
    MaskedField& CodeField() { return m_codeEdit; }
    QCheckBox* EnableMaskFilterBox() const { return m_enableMask; }
    QCheckBox* ExtBox() const { return m_ext; }
    QPushButton* SetButton() const { return m_set; }

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    // The worker's own flags where there is one (they change before its report reaches the window),
    // else the last report.
    bool LinkConnected() const;
    bool LinkBusy() const;
    MaskedField m_maskEdit;
    MaskedField m_codeEdit;
    QPushButton* m_set = nullptr;
    QCheckBox* m_enableMask = nullptr;
    QCheckBox* m_ext = nullptr;
    LinkWorker* m_machine = nullptr;
    FilterSettings m_filter;
    LinkState m_link;
};
