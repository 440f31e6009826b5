// The ANSI code page layer: every byte survives a round trip, Cyrillic maps as Windows-1251 does,
// and what the code page lacks is written as '?', never as the byte that ends a text file.

#include "platform/CodePage.h"

#include <QStringList>
#include <QTest>

class TestCodePage : public QObject
{
    Q_OBJECT

private slots:
    void everyByteRoundTrips();
    void everyByteMapsAsTheChartSays();
    void encode_data();
    void encode();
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

void TestCodePage::everyByteMapsAsTheChartSays()
{
    // The Windows-1251 chart from byte 0x80 on, sixteen a row, written out as characters (0x98 is
    // unassigned and maps to U+0098, as Windows does; 0xA0 is the no-break space, 0xAD the soft
    // hyphen). Bytes below 0x80 are ASCII.
    const QString chart =
        QStringList{
            QStringLiteral(u"ЂЃ‚ѓ„…†‡€‰Љ‹ЊЌЋЏ"),           // 0x80
            QStringLiteral(u"ђ‘’“”•–—\u0098™љ›њќћџ"),      // 0x90
            QStringLiteral(u"\u00A0ЎўЈ¤Ґ¦§Ё©Є«¬\u00AD®Ї"), // 0xA0
            QStringLiteral(u"°±Ііґµ¶·ё№є»јЅѕї"),           // 0xB0
            QStringLiteral(u"АБВГДЕЖЗИЙКЛМНОП"),           // 0xC0
            QStringLiteral(u"РСТУФХЦЧШЩЪЫЬЭЮЯ"),           // 0xD0
            QStringLiteral(u"абвгдежзийклмноп"),           // 0xE0
            QStringLiteral(u"рстуфхцчшщъыьэюя"),           // 0xF0
        }
            .join(QString());
    QCOMPARE(chart.size(), 128);
    for (int b = 0; b < 256; ++b) {
        const QChar expected = b < 0x80 ? QChar(b) : chart.at(b - 0x80);
        const QByteArray byte(1, char(b));
        const QString where = QStringLiteral("byte 0x%1, U+%2")
                                  .arg(b, 2, 16, QLatin1Char('0'))
                                  .arg(expected.unicode(), 4, 16, QLatin1Char('0'));
        QVERIFY2(platform::ansiToUnicode(uchar(b)) == expected.unicode(), qPrintable(where));
        QVERIFY2(platform::fromAnsi(byte) == QString(expected), qPrintable(where));
        QVERIFY2(platform::toAnsi(QString(expected)) == byte, qPrintable(where));
    }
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

QTEST_GUILESS_MAIN(TestCodePage)
#include "tst_codepage.moc"
