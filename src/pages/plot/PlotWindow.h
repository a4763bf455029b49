#pragma once
// The plot window: a searchable list of the signals there are, the chosen ones plotted against time,
// and the cursor's values in words. What signals exist and their points come from outside (the
// decoded trace, live or opened): the window asks its provider for the series of each signal it plots.

#include "PlotWidget.h"

#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

struct PlotSignalInfo
{
    QString key;  // what the provider knows it by
    QString name; // "Message.Signal", as the list shows it and the search matches it
    QString unit;
};

class PlotWindow : public QWidget
{
    Q_OBJECT

public:
    using SeriesProvider = std::function<const PlotSeries*(const QString& key)>;

    explicit PlotWindow(QWidget* parent = nullptr);

    // The signals to choose from; chosen ones that are still there stay chosen.
    void SetSignals(std::vector<PlotSignalInfo> signalInfos);
    void SetSeriesProvider(SeriesProvider provider);
    // Points were appended: redraw (and follow, when following).
    void DataChanged();
    // The provider's series changed (made or dropped): the plot asks for them again.
    void SeriesChanged() { RebuildTraces(); }
    QStringList ChosenKeys() const;
    void Choose(const QString& key, bool chosen);

    PlotWidget* Plot() const { return m_plot; }
    QLineEdit* Search() const { return m_search; }
    QListWidget* SignalList() const { return m_list; }
    QCheckBox* LanesBox() const { return m_lanes; }
    QCheckBox* FollowBox() const { return m_follow; }
    QLabel* Readout() const { return m_readout; }

signals:
    // The chosen signals changed: the owner starts collecting their points.
    void chosenChanged(const QStringList& keys);

private:
    void Filter(const QString& text);
    void RebuildTraces();

    std::vector<PlotSignalInfo> m_signals;
    SeriesProvider m_provider;
    QLineEdit* m_search = nullptr;
    QListWidget* m_list = nullptr;
    QCheckBox* m_lanes = nullptr;
    QCheckBox* m_follow = nullptr;
    QPushButton* m_fit = nullptr;
    PlotWidget* m_plot = nullptr;
    QLabel* m_readout = nullptr;
    bool m_rebuilding = false;
};
