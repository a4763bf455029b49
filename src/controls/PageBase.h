#pragma once
// Base of the main window's pages: white background, Enter and Esc kept away from the page and its
// controls (a page never closes and never presses a default button), and the two operations every
// page implements. Lives on the GUI thread.

#include <QWidget>

class PageBase : public QWidget
{
    Q_OBJECT
public:
    explicit PageBase(QWidget* parent = nullptr);

    // Re-read the shared link and busy state and enable or disable the page's controls.
    virtual void RefreshState() {}
    // Place the page's controls for a client area of cx x cy pixels; called after every size change.
    virtual void LayoutControls(int /*cx*/, int /*cy*/) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

    // A control that handles Enter itself answers true here for itself: by default the masked edits,
    // which report Enter to their page and keep it from any default button.
    virtual bool WantsEnterKey(QObject* target) const;
    // Likewise for Esc, which by default no control sees.
    virtual bool WantsEscapeKey(QObject* /*target*/) const { return false; }

    int m_pageMargin = 10;
};
