#pragma once
// The window's sign that the trace is being recorded: a red dot and "Recording to <file>", the text
// shortened in the middle to the room it has (the whole path in its tool tip), hidden while nothing is
// recorded. Screen readers hear "Recording to <whole path>" as its name. Lives on the GUI thread.

#include <QLabel>

class RecordingIndicator : public QLabel
{
    Q_OBJECT
public:
    explicit RecordingIndicator(QWidget* parent = nullptr);

    // The file being recorded to; empty hides the indicator.
    void SetPath(const QString& path);
    QString Path() const { return m_path; }

    // Where the dot is drawn, in the indicator's coordinates; empty while there is no text.
    QRect DotRect() const;
    static const QColor kDotColour;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void UpdateText();
    int DotRoom() const;

    QString m_path;
};
