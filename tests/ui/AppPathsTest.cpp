// Where the window finds its images: beside the executable in the build tree, under the install
// prefix's share folder once installed, and where the build tree would have them when neither exists
// (so the missing folder's message names a place).

#include "controls/QtAppPaths.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

class AppPathsTest : public QObject
{
    Q_OBJECT

private slots:
    void imageFolder_data()
    {
        // What exists under a fresh prefix, and the folder expected for an executable in its bin
        // folder (the install rules' layout).
        const QString bin = QStringLiteral(KESTREL_INSTALL_BINDIR);
        const QString beside = bin + QStringLiteral("/images");
        const QString installed = QStringLiteral(KESTREL_INSTALL_IMAGEDIR);
        QTest::addColumn<QStringList>("folders");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("expected");
        QTest::newRow("build tree: beside the executable") << QStringList{beside} << QStringList{} << beside;
        QTest::newRow("installed: under share") << QStringList{bin, installed} << QStringList{} << installed;
        QTest::newRow("both: beside wins") << QStringList{beside, installed} << QStringList{} << beside;
        QTest::newRow("neither: beside") << QStringList{bin} << QStringList{} << beside;
        QTest::newRow("a file named images beside: installed")
            << QStringList{bin, installed} << QStringList{beside} << installed;
    }

    void imageFolder()
    {
        QFETCH(QStringList, folders);
        QFETCH(QStringList, files);
        QFETCH(QString, expected);
        QTemporaryDir prefix;
        QVERIFY(prefix.isValid());
        const QDir root(prefix.path());
        for (const QString& folder : folders)
            QVERIFY(root.mkpath(folder));
        for (const QString& name : files) {
            QFile file(root.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        QCOMPARE(ImageDirectoryOf(root.filePath(QStringLiteral(KESTREL_INSTALL_BINDIR))), root.filePath(expected));
    }
};

QTEST_MAIN(AppPathsTest)
#include "AppPathsTest.moc"
