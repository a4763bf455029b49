// The signal plot: choosing and searching signals, the view's zoom, pan, fit and follow, the cursor's
// values in words, and what a screen reader is told.

#include "pages/plot/PlotWindow.h"

#include <QAccessible>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QtTest>

#include <map>
#include <memory>

class PlotWindowTest : public QObject
{
    Q_OBJECT

private:
    std::map<QString, PlotSeries> m_series;
    std::unique_ptr<PlotWindow> m_window;

    QListWidgetItem* Item(const QString& key) const
    {
        QListWidget* list = m_window->SignalList();
        for (int row = 0; row < list->count(); ++row)
            if (list->item(row)->data(Qt::UserRole).toString() == key)
                return list->item(row);
        return nullptr;
    }

private slots:
    void init()
    {
        m_series.clear();
        for (int i = 0; i <= 1000; ++i) {
            m_series["speed"].Append(i * 0.01, i * 2.0); // 0 to 10 s, 0 to 2000
            if (i % 100 == 0)
                m_series["gear"].Append(i * 0.01, i / 100);
        }
        m_window = std::make_unique<PlotWindow>();
        m_window->SetSeriesProvider([this](const QString& key) -> const PlotSeries* {
            const auto found = m_series.find(key);
            return found == m_series.end() ? nullptr : &found->second;
        });
        m_window->SetSignals({{"speed", "Engine.EngineSpeed", "rpm"},
                              {"gear", "Gearbox.Gear", ""},
                              {"temp", "Engine.CoolantTemp", "degC"}});
        m_window->resize(900, 500);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }

    void choosingSignalsPlotsThemAndSaysSo()
    {
        QSignalSpy chosen(m_window.get(), &PlotWindow::chosenChanged);
        Item("speed")->setCheckState(Qt::Checked);
        Item("gear")->setCheckState(Qt::Checked);
        QCOMPARE(chosen.count(), 2);
        QCOMPARE(chosen.last().at(0).toStringList(), (QStringList{"speed", "gear"}));
        PlotWidget* plot = m_window->Plot();
        QCOMPARE(plot->Traces().size(), size_t{2});
        QCOMPARE(plot->Traces()[0].name, QStringLiteral("Engine.EngineSpeed"));
        // The first choice shows the whole time.
        QCOMPARE(plot->ViewStart(), 0.0);
        QCOMPARE(plot->ViewEnd(), 10.0);

        // Signals that remain after the list changes stay chosen.
        m_window->SetSignals({{"gear", "Gearbox.Gear", ""}, {"rpm2", "Other.Speed", "rpm"}});
        QCOMPARE(m_window->ChosenKeys(), QStringList{"gear"});
        QCOMPARE(plot->Traces().size(), size_t{1});
    }

    void searchHidesWhatDoesNotMatch()
    {
        QTest::keyClicks(m_window->Search(), "engine");
        QVERIFY(!Item("speed")->isHidden());
        QVERIFY(!Item("temp")->isHidden());
        QVERIFY(Item("gear")->isHidden());
        m_window->Search()->clear();
        QVERIFY(!Item("gear")->isHidden());
    }

    void zoomPanFitAndTheCursorFromTheKeyboard()
    {
        Item("speed")->setCheckState(Qt::Checked);
        PlotWidget* plot = m_window->Plot();
        plot->setFocus();
        plot->SetCursorTime(5.0);
        QTest::keyClick(plot, Qt::Key_Plus);
        QCOMPARE(plot->ViewStart(), 2.5);
        QCOMPARE(plot->ViewEnd(), 7.5);
        QTest::keyClick(plot, Qt::Key_Right);
        QCOMPARE(plot->ViewStart(), 3.0);
        QCOMPARE(plot->ViewEnd(), 8.0);
        QTest::keyClick(plot, Qt::Key_Minus);
        QCOMPARE(plot->ViewEnd() - plot->ViewStart(), 10.0);
        QTest::keyClick(plot, Qt::Key_Home);
        QCOMPARE(plot->ViewStart(), 0.0);
        QCOMPARE(plot->ViewEnd(), 10.0);

        // The value in force at the cursor: the last point at or before its time.
        plot->SetCursorTime(2.345);
        QCOMPARE(m_window->Readout()->text(), QStringLiteral("2.345 s: Engine.EngineSpeed 468 rpm"));
        Item("gear")->setCheckState(Qt::Checked);
        QVERIFY(m_window->Readout()->text().endsWith(QStringLiteral("Gearbox.Gear 2")));
        plot->SetCursorTime(-1.0);
        QVERIFY(m_window->Readout()->text().contains(QStringLiteral("Engine.EngineSpeed no value yet")));
        QTest::keyClick(plot, Qt::Key_Escape);
        QVERIFY(!plot->CursorTime());
    }

    void theMouseWheelZoomsAroundThePointer()
    {
        Item("speed")->setCheckState(Qt::Checked);
        PlotWidget* plot = m_window->Plot();
        const double before = plot->ViewEnd() - plot->ViewStart();
        const QPointF at(plot->width() / 2.0, plot->height() / 2.0);
        QWheelEvent wheel(at, plot->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(plot, &wheel);
        QVERIFY(plot->ViewEnd() - plot->ViewStart() < before);
        QVERIFY(plot->ViewStart() > 0.0);
        QVERIFY(plot->ViewEnd() < 10.0);
    }

    void followingKeepsTheNewestPointAtTheRightEdge()
    {
        Item("speed")->setCheckState(Qt::Checked);
        PlotWidget* plot = m_window->Plot();
        plot->SetView(6.0, 10.0);
        m_window->FollowBox()->setChecked(true);
        m_series["speed"].Append(12.0, 1.0);
        m_window->DataChanged();
        QCOMPARE(plot->ViewEnd(), 12.0);
        QCOMPARE(plot->ViewStart(), 8.0);
        m_window->FollowBox()->setChecked(false);
        m_series["speed"].Append(20.0, 1.0);
        m_window->DataChanged();
        QCOMPARE(plot->ViewEnd(), 12.0);
    }

    void drawsLanesAndASharedAxisWithManyPoints()
    {
        PlotSeries& big = m_series["speed"];
        big.Clear();
        for (int i = 0; i < 1000000; ++i)
            big.Append(i * 1e-5, (i % 1000) - 500.0);
        Item("speed")->setCheckState(Qt::Checked);
        Item("gear")->setCheckState(Qt::Checked);
        for (const bool lanes : {true, false}) {
            m_window->LanesBox()->setChecked(lanes);
            QCOMPARE(m_window->Plot()->Lanes(), lanes);
            const QImage image = m_window->Plot()->grab().toImage();
            QVERIFY(!image.isNull());
            // Something other than the background was drawn inside the plot.
            const QColor base = m_window->Plot()->palette().base().color();
            int drawn = 0;
            for (int x = 80; x < image.width() - 10; x += 7)
                for (int y = 10; y < image.height() - 30; y += 7)
                    drawn += image.pixelColor(x, y) != base;
            QVERIFY2(drawn > 100, qPrintable(QString::number(drawn)));
        }
    }

    void everyControlHasAName()
    {
        for (QWidget* widget : m_window->findChildren<QWidget*>()) {
            if (!widget->isVisible() || !widget->focusPolicy())
                continue;
            QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
            QVERIFY(accessible);
            QVERIFY2(!accessible->text(QAccessible::Name).isEmpty(), widget->metaObject()->className());
        }
        Item("speed")->setCheckState(Qt::Checked);
        m_window->Plot()->SetCursorTime(1.0);
        QAccessibleInterface* plot = QAccessible::queryAccessibleInterface(m_window->Plot());
        QCOMPARE(plot->text(QAccessible::Name), QStringLiteral("Signal plot"));
        QVERIFY(plot->text(QAccessible::Description).contains(QStringLiteral("Engine.EngineSpeed 200 rpm")));
    }
};

QTEST_MAIN(PlotWindowTest)
#include "PlotWindowTest.moc"
