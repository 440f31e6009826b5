// The ANSI code page layer: every byte survives a round trip, Cyrillic maps as Windows-1251 does,
// and what the code page lacks is written as '?', never as the byte that ends a text file.

#include "platform/CodePage.h"

#include <QTest>

class TestCodePage : public QObject
{
    Q_OBJECT

private slots:
    void everyByteRoundTrips();
    void encode_data();
    void encode();
    void dropsCarriageReturns();
};

void TestCodePage::everyByteRoundTrips()
{
    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all.append(char(b));
    const QString text = platform::fromAnsi(all);
    QCOMPARE(text.size(), 256);
    QCOMPARE(platform::toAnsi(text), all);
    QCOMPARE(text.mid(0xC0, 2), QString("АБ"));
    QCOMPARE(text.at(0xA8), QChar(0x0401)); // Ё
    QCOMPARE(text.at(0xB8), QChar(0x0451)); // ё
    QCOMPARE(text.at(0xB9), QChar(0x2116)); // №
}

void TestCodePage::encode_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("ascii") << QString("Vardel;1,5") << QByteArray("Vardel;1,5");
    QTest::newRow("cyrillic") << QString("Москва ёЁ") << QByteArray("\xcc\xee\xf1\xea\xe2\xe0 \xb8\xa8");
    QTest::newRow("outside the code page") << QString("Zürich 東京") << QByteArray("Z?rich ??");
    QTest::newRow("a surrogate pair is one character")
        << QString::fromUtf8("a\xf0\x9f\x98\x80z") << QByteArray("a?z");
    QTest::newRow("a lone surrogate") << QString(QChar(0xD800)) + "x" << QByteArray("?x");
    QTest::newRow("control character 26 is in the code page") << QString(QChar(26)) << QByteArray("\x1a");
}

void TestCodePage::encode()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    QCOMPARE(platform::toAnsi(text), bytes);
}

void TestCodePage::dropsCarriageReturns()
{
    QCOMPARE(platform::fromAnsiDroppingCR("\ra\r\rb\r"), QString("ab"));
}

QTEST_GUILESS_MAIN(TestCodePage)
#include "tst_codepage.moc"
