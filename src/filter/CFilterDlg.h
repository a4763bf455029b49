#pragma once
// The Acceptance Filter page: the mask and code the bridge's acceptance filter uses, for standard or
// extended identifiers, and whether the mask is sent at all. The page keeps the shared filter
// settings current (every connect applies them) and Set applies them at once, on the GUI thread.

#include "controls/CLUEdit.h"
#include "controls/CSubBaseDlg.h"

class CMachineThd;
class QCheckBox;
class QPushButton;

class CFilterDlg : public CSubBaseDlg
{
    Q_OBJECT
public:
    explicit CFilterDlg(QWidget* parent = nullptr);

    // The worker whose ApplyAcceptanceFilter Set runs; set by the main window.
    void SetMachine(CMachineThd* machine) { m_pMachine = machine; }

    void RefreshState() override;
    void SetupMasks(bool extended);
    void OnEnableMaskFilter();
    void OnExt();
    void OnSet();
    // A field was left: its text is stored, whatever the range check said.
    bool OnEditValidated(CLUEdit* edit);

    CLUEdit& MaskField() { return m_edMask; }
    CLUEdit& CodeField() { return m_edCode; }
    QCheckBox* EnableMaskFilterBox() const { return m_pEnableMask; }
    QCheckBox* ExtBox() const { return m_pExt; }
    QPushButton* SetButton() const { return m_pSet; }

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    CLUEdit m_edMask;
    CLUEdit m_edCode;
    QPushButton* m_pSet = nullptr;
    QCheckBox* m_pEnableMask = nullptr;
    QCheckBox* m_pExt = nullptr;
    CMachineThd* m_pMachine = nullptr;
};
