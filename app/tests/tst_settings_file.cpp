// SPDX-License-Identifier: MIT
// Which settings files are read, on real files of each kind, and where the
// settings go when the user's file is refused.

#include "services/application/settings_file.h"
#include "test_support.h"

#include <QFile>
#include <QSettings>
#include <QTest>

#include <sys/stat.h>

using namespace corvelle;
using namespace corvelle::testing;

class TestSettingsFile : public QObject {
    Q_OBJECT

private slots:
    void isReadable_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("readable");
        QTest::newRow("no file yet") << "missing" << true;
        QTest::newRow("small file") << "small" << true;
        QTest::newRow("exactly the limit") << "limit" << true;
        QTest::newRow("a byte over the limit") << "over" << false;
        QTest::newRow("FIFO") << "fifo" << false;
        QTest::newRow("folder") << "folder" << false;
        QTest::newRow("link to a small file") << "link to small" << true;
        QTest::newRow("link to a FIFO") << "link to fifo" << false;
        QTest::newRow("under a file, not a folder") << "under a file" << false;
    }

    void isReadable()
    {
        QFETCH(QString, kind);
        QFETCH(bool, readable);
        QTemporaryDir folder;
        const QString path = folder.filePath("Corvelle.conf");
        const auto sized = [](const QString& file, qint64 size) {
            QFile out(file);
            return out.open(QIODevice::WriteOnly) && out.write("[General]\n") > 0 && out.resize(size);
        };
        if (kind == "small" || kind == "link to small")
            QVERIFY(sized(kind == "small" ? path : folder.filePath("small"), 100));
        if (kind == "fifo" || kind == "link to fifo")
            QCOMPARE(::mkfifo(QFile::encodeName(kind == "fifo" ? path : folder.filePath("fifo")).constData(), 0600), 0);
        if (kind.startsWith("link to "))
            QVERIFY(QFile::link(folder.filePath(kind.mid(8)), path));
        if (kind == "limit")
            QVERIFY(sized(path, SettingsFile::maxSize));
        if (kind == "over")
            QVERIFY(sized(path, SettingsFile::maxSize + 1));
        if (kind == "folder")
            QVERIFY(QDir(folder.path()).mkdir("Corvelle.conf"));
        if (kind == "under a file") {
            QVERIFY(sized(folder.filePath("Corvelle"), 10));
            QCOMPARE(SettingsFile::isReadable(folder.filePath("Corvelle/Corvelle.conf")), readable);
            return;
        }
        QCOMPARE(SettingsFile::isReadable(path), readable);
    }

    // The files looked at are the ones QSettings reads.
    void userFilesAreWhatQSettingsReads()
    {
        QCOMPARE(SettingsFile::userFiles().value(0), QSettings().fileName());
        QSettings organisation(QCoreApplication::organizationName());
        QCOMPARE(SettingsFile::userFiles().value(1), organisation.fileName());
    }

    void saneFilesAreUsedAsTheyAre()
    {
        QSettings().setValue("kept", 3);
        CapturedStdout out;
        QVERIFY(!SettingsFile::guard());
        QCOMPARE(out.text(), QString());
        QCOMPARE(QSettings().value("kept").toInt(), 3);
    }

    // Last: it points this process's settings elsewhere for good.
    void aRefusedFileIsLeftAloneAndSettingsLastTheRun()
    {
        const QString path = SettingsFile::userFiles().value(0);
        QVERIFY(QFile::remove(path));
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        CapturedStdout out;
        const auto session = SettingsFile::guard();
        QVERIFY(session);
        QCOMPARE(out.text(), "Failed to read settings: " + path + " (defaults used)\n");
        QVERIFY(QSettings().fileName().startsWith(session->path() + "/"));
        QCOMPARE(QSettings().value("kept"), QVariant());
        QSettings().setValue("panel", 7);
        QCOMPARE(QSettings().value("panel").toInt(), 7);
        struct stat status {};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &status), 0);
        QVERIFY(S_ISFIFO(status.st_mode));
    }
};

int main(int argc, char* argv[])
{
    return runWithPrivateSettings<TestSettingsFile>(argc, argv, "CorvelleTestApp");
}

#include "tst_settings_file.moc"
