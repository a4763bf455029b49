// The desktop tool as a process: SIGINT, SIGTERM and SIGHUP (Ctrl-C in its terminal, a logout, a
// closed ssh session) close the window the ordinary way and the program exits normally, instead of
// dying with the bridge's channel left open.

#include <QProcess>
#include <QtTest>

#include <csignal>
#include <fstream>
#include <string>

class AppSignalTest : public QObject
{
    Q_OBJECT

    // True once the process catches `signal` (its handler is installed), read from /proc.
    static bool Catches(qint64 pid, int signal)
    {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("SigCgt:", 0) == 0)
                return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1u;
        }
        return false;
    }

private slots:
    void signalClosesTheWindowAndExitsNormally_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGINT") << SIGINT;
        QTest::newRow("SIGTERM") << SIGTERM;
        QTest::newRow("SIGHUP") << SIGHUP;
    }

    void signalClosesTheWindowAndExitsNormally()
    {
        QFETCH(int, signal);
        QProcess app;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        app.setProcessEnvironment(env);
        app.start(QStringLiteral(KESTREL_APP_PATH), {});
        QVERIFY(app.waitForStarted(10000));
        QVERIFY(QTest::qWaitFor([&] { return Catches(app.processId(), signal); }, 30000));
        ::kill(static_cast<pid_t>(app.processId()), signal);
        QVERIFY2(app.waitForFinished(30000), "the tool did not end on the signal");
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.exitCode(), 0);
    }
};

QTEST_MAIN(AppSignalTest)
#include "AppSignalTest.moc"
