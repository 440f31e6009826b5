// Number conversion: the reading grammar, the special values bit for bit, the error message, and
// the fixed-point formatting in extended precision.

#include "Exceptions.h"
#include "uUtil.h"

#include <QTest>

#include <cmath>
#include <cstring>

using uUtil::FloatToFixed;
using uUtil::TextToFloat;
using uUtil::TryTextToFloat;

namespace {

// Ten bytes are the value part of an x87 extended number; the object itself is padded to 12 or 16
// bytes, and padding holds no defined value, so comparing it could fail at random. Comparing bytes
// rather than values also tells -0 from 0 and lets a NaN equal itself.
QByteArray extendedBytes(long double v)
{
    return QByteArray(reinterpret_cast<const char*>(&v), 10);
}

} // namespace

// Qt Test runs a slot once for each row of the slot with the same name plus "_data", so the two
// names must stay in step. QFETCH finds a column by its name and type.
class TestNumbers : public QObject
{
    Q_OBJECT

private slots:
    void reads_data();
    void reads();
    void rejects_data();
    void rejects();
    void specialValues_data();
    void specialValues();
    void errorMessage_data();
    void errorMessage();
    void fixed_data();
    void fixed();
    void readThenShow_data();
    void readThenShow();
};

void TestNumbers::reads_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("value"); // the same number written for the C library's reader
    QTest::newRow("comma as decimal point") << "12,5"
                                            << "12.5";
    QTest::newRow("blanks around") << " 7 "
                                   << "7";
    QTest::newRow("tabs and line breaks around") << "\t7\r\n"
                                                 << "7";
    QTest::newRow("plus sign") << "+3.25"
                               << "3.25";
    QTest::newRow("lower-case exponent") << "1.5e3"
                                         << "1500";
    QTest::newRow("signed exponent") << "25E-2"
                                     << "0.25";
    QTest::newRow("lone point") << "."
                                << "0";
    // Only a comparison of bytes can see the minus here, as -0 == 0 holds for floating point
    // values.
    QTest::newRow("minus point is negative zero") << "-."
                                                  << "-0";
    QTest::newRow("exponent without mantissa") << "E5"
                                               << "0";
    QTest::newRow("fraction only") << ",5"
                                   << "0.5";
    QTest::newRow("leading zeros") << "000012.50"
                                   << "12.5";
    // 0.15 has no finite binary form. A reader that passed through double would leave the low
    // mantissa bits different from those of strtold.
    QTest::newRow("0.15 nearest extended") << "0.15"
                                           << "0.15";
    QTest::newRow("many digits") << "123456789012345678901234567890"
                                 << "123456789012345678901234567890";
    // This lies below the smallest normal extended number, about 3.4e-4932, so the result is a
    // denormal with fewer mantissa bits.
    QTest::newRow("tiny") << "1e-4940"
                          << "1e-4940";
    QTest::newRow("overflow reads as infinity") << "1e5000"
                                                << "inf";
    // The exponent has 21 digits, more than a 64-bit integer holds, and a zero mantissa must still
    // give zero instead of infinity.
    QTest::newRow("huge exponent of zero") << "0e999999999999999999999"
                                           << "0";
}

void TestNumbers::reads()
{
    QFETCH(QString, text);
    QFETCH(QString, value);
    // Starting from 1 makes the rows that expect zero fail if the reader reports success without
    // storing a value.
    long double v = 1;
    QVERIFY(TryTextToFloat(text, v));
    const long double expected = std::strtold(value.toLatin1().constData(), nullptr);
    QCOMPARE(extendedBytes(v).toHex(' '), extendedBytes(expected).toHex(' '));
}

void TestNumbers::rejects_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << "";
    QTest::newRow("blanks only") << "   ";
    QTest::newRow("sign only") << "-";
    QTest::newRow("exponent letter only") << "e";
    QTest::newRow("exponent without digits") << "1e";
    QTest::newRow("exponent sign without digits") << "1e+";
    // A comma is a decimal point to this grammar, as in "12,5", so this text has two of them.
    QTest::newRow("thousands comma") << "1,234.5";
    QTest::newRow("inner blank") << "1 000";
    QTest::newRow("hexadecimal") << "0x10";
    QTest::newRow("two points") << "1.5.2";
    QTest::newRow("plus INF") << "+INF";
    QTest::newRow("INFINITY") << "INFINITY";
    QTest::newRow("NAN with payload") << "NAN1";
    QTest::newRow("not a number") << "n/a";
    // QChar::isDigit is true for this character, so a reader built on it would take the text as 1.
    QTest::newRow("Arabic-Indic digit") << "\u0661";
    // QString::trimmed would strip U+00A0; the blanks this reader skips are a narrower set.
    QTest::newRow("no-break space around") << "\u00A07";
}

void TestNumbers::rejects()
{
    QFETCH(QString, text);
    long double v = 0;
    QVERIFY(!TryTextToFloat(text, v));
}

void TestNumbers::specialValues_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    // The bytes are little-endian: eight of mantissa, then two with sign and exponent. This NaN is
    // quiet and has its sign bit set, so one with a clear sign would fail. The two infinities
    // below differ in the sign bit alone.
    const QByteArray nan = QByteArray::fromHex("00000000000000C0FFFF");
    const QByteArray inf = QByteArray::fromHex("0000000000000080FF7F");
    const QByteArray minusInf = QByteArray::fromHex("0000000000000080FFFF");
    QTest::newRow("nan padded") << " nan " << nan;
    QTest::newRow("Nan") << "Nan" << nan;
    QTest::newRow("NAN") << "NAN" << nan;
    QTest::newRow("inf") << "inf" << inf;
    QTest::newRow("Inf") << "Inf" << inf;
    QTest::newRow("-Inf") << "-Inf" << minusInf;
}

void TestNumbers::specialValues()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    long double v = 0;
    QVERIFY(TryTextToFloat(text, v));
    QCOMPARE(extendedBytes(v).toHex(' '), bytes.toHex(' '));
    // The throwing reader must give the same bits as the one that reports success by its result.
    QCOMPARE(extendedBytes(TextToFloat(text)).toHex(' '), bytes.toHex(' '));
}

void TestNumbers::errorMessage_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");
    QTest::newRow("empty") << ""
                           << "'' is not a valid floating point value";
    QTest::newRow("blank kept as typed") << " abc"
                                         << "' abc' is not a valid floating point value";
    QTest::newRow("commas and case kept") << "1,2,x"
                                          << "'1,2,x' is not a valid floating point value";
    // These marks would be altered if the text were itself used as a format string while the
    // message is built.
    QTest::newRow("percent signs kept") << "%1 %s"
                                        << "'%1 %s' is not a valid floating point value";
}

void TestNumbers::errorMessage()
{
    QFETCH(QString, text);
    QFETCH(QString, message);
    try {
        TextToFloat(text);
        // Reached only when TextToFloat returns normally; without it a missing exception would let
        // the row pass.
        QFAIL("no exception");
    } catch (const EConvertError& e) {
        QCOMPARE(e.Message(), message);
    }
}

void TestNumbers::fixed_data()
{
    QTest::addColumn<QString>("text"); // read with TryTextToFloat, so in extended precision
    QTest::addColumn<int>("digits");
    QTest::addColumn<QString>("expected");
    // Each entry gives three rows, for 0, 1 and 3 decimals; the member names carry the number of
    // decimals.
    const struct
    {
        const char* text;
        const char* d0;
        const char* d1;
        const char* d3;
    } triples[] = {
        {"1234.5678", "1235", "1234.6", "1234.568"}, {"7", "7", "7.0", "7.000"}, {"0", "0", "0.0", "0.000"}};
    for (const auto& t : triples) {
        QTest::addRow("%s, 0 decimals", t.text) << t.text << 0 << t.d0;
        QTest::addRow("%s, 1 decimal", t.text) << t.text << 1 << t.d1;
        QTest::addRow("%s, 3 decimals", t.text) << t.text << 3 << t.d3;
    }
    // As a double, 0.15 is 0.14999999999999999445 and would show as 0.1, so this row fails if the
    // value loses extended precision on its way.
    QTest::newRow("0.15 above the half in extended") << "0.15" << 1 << "0.2";
    QTest::newRow("carry through nines") << "999.95" << 1 << "1000.0";
    // The 5 stands just behind the last shown decimal and no digit stands before it, so rounding
    // has to create the 1.
    QTest::newRow("carry before the first digit") << "0.0005" << 3 << "0.001";
    QTest::newRow("below the half before the first digit") << "0.0004" << 3 << "0.000";
    // Rounding looks at the fourth decimal, which is 0; the 5 behind it must not be taken for that
    // digit.
    QTest::newRow("next digit beyond the shown ones") << "0.00005" << 3 << "0.000";
    QTest::newRow("0.05") << "0.05" << 1 << "0.1";
    QTest::newRow("half away from zero") << "2.5" << 0 << "3";
    QTest::newRow("negative half away from zero") << "-2.5" << 0 << "-3";
    // The sign follows the value and not the digits shown: -0.4 keeps it, while the negative zero
    // of the next row counts as plain zero.
    QTest::newRow("negative rounding to zero keeps sign") << "-0.4" << 0 << "-0";
    QTest::newRow("negative zero has no sign") << "-0" << 2 << "0.00";
    QTest::newRow("21 digits keep 18 significant") << "123456789012345678901" << 0 << "123456789012345679000";
    QTest::newRow("decimals beyond 18 digits are zeros") << "1.1" << 20 << "1.10000000000000000000";
    QTest::newRow("decimals above 216 as 216") << "1" << 1000 << "1." + QString(216, u'0');
    QTest::newRow("positive infinity") << "INF" << 3 << "+Inf";
    QTest::newRow("negative infinity") << "-inf" << 0 << "-Inf";
    // NaN is settled before the number of decimals is looked at, since negative decimals would
    // otherwise select the exponent form of the next row.
    QTest::newRow("NaN whatever the decimals") << "nan" << -5 << "Nan";
    // The leading blank holds the place of a minus sign, and the exponent has at least four
    // digits.
    QTest::newRow("negative decimals: exponent form") << "1234.5" << -1 << " 1.2E+0003";
    QTest::newRow("exponent form rounds half up") << "-0.0125" << -1 << "-1.3E-0002";
    QTest::newRow("exponent form carry") << "9.96e99" << -1 << " 1.0E+0100";
    QTest::newRow("10^40") << "1e40" << 0 << " 1.0E+0040";
    // This value and the next row's are neighbours in extended precision, 2^55 apart, and both
    // round to the 18 digits 664613997892457936. The choice of form therefore has to rest on the
    // value itself, not on its rounded digits.
    QTest::newRow("2^119 - 13*2^55 stays fixed")
        << "664613997892457935983529168893640704" << 0 << "664613997892457936000000000000000000";
    QTest::newRow("one step above goes to exponent form")
        << "664613997892457936019557965912604672" << 0 << " 6.6E+0035";
    QTest::newRow("tiny goes to exponent form") << "1e-36" << 3 << " 1.0E-0036";
    QTest::newRow("2^-116 stays fixed")
        << "1.203706215242022408159986214115579574086313530134617622024961747229099273681640625E-35" << 2
        << "0.00";
    // The value is 1.203706...E-35, so 34 zeros follow the point and six digits remain: 120370
    // with a 6 behind it rounds to 120371.
    QTest::newRow("2^-116 with 40 decimals")
        << "1.203706215242022408159986214115579574086313530134617622024961747229099273681640625E-35" << 40
        << "0.0000000000000000000000000000000000120371";
}

void TestNumbers::fixed()
{
    QFETCH(QString, text);
    QFETCH(int, digits);
    QFETCH(QString, expected);
    long double v = 0;
    QVERIFY(TryTextToFloat(text, v));
    QCOMPARE(FloatToFixed(digits, v), expected);
}

void TestNumbers::readThenShow_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<int>("digits");
    QTest::addColumn<QString>("shown");
    QTest::newRow("comma, no decimals") << "12,5" << 0 << "13";
    QTest::newRow("comma, three decimals") << "12,5" << 3 << "12.500";
    QTest::newRow("leading blank") << " 7" << 0 << "7";
    // Only the digit after the last shown one counts: the 4 rounds down. Rounding 12.345 to 12.35
    // first and then again would give 12.4.
    QTest::newRow("12.345 with one decimal") << "12.345" << 1 << "12.3";
}

void TestNumbers::readThenShow()
{
    QFETCH(QString, stored);
    QFETCH(int, digits);
    QFETCH(QString, shown);
    // A conversion error fails this row alone instead of ending the test program.
    try {
        QCOMPARE(FloatToFixed(digits, TextToFloat(stored)), shown);
    } catch (const std::exception& e) {
        QFAIL(e.what());
    }
}

QTEST_GUILESS_MAIN(TestNumbers)
#include "tst_numbers.moc"
