// A long session of the real window, driven by random user actions from a seeded generator: typing
// in both alphabets, pastes of long and odd texts, list clicks and keys, the precision menu, resizes,
// and the pairs whose cell is not a number. It passes when no error box shows but the expected ones
// (the sanitizers, when built in, end the run at their first report), and, in a build without
// sanitizers, when its anonymous and file-backed memory after the warm-up (the first minute) stays
// within 5 % of where it ends. Under the sanitizers resident memory is mostly theirs: the shadow, the
// quarantine and an allocator that keeps each block size at the most it ever held. There the figures are
// told, with the heap in use, and not judged.
//
// Usage: soak SECONDS [SEED] [DATA_DIR]
// Without DATA_DIR it writes a converted file of 3,000 objects into a temporary folder.

#include "Application.h"
#include "Unit1.h"
#include "WindowStart.h"

#include <QActionGroup>
#include <QClipboard>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QRandomGenerator>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <cstdio>
#include <cstring>
#include <initializer_list>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's own count (sanitizer/allocator_interface.h, which not every compiler ships).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#define KOLVANE_SOAK_HEAP 1

// A small quarantine: the sanitizer holds freed blocks back (256 MB by default) to catch late uses,
// and a quarantine still filling up reads as resident memory that grows all session long. ASAN_OPTIONS
// given to the run still win.
extern "C" const char* __asan_default_options()
{
    return "quarantine_size_mb=4";
}
#endif

namespace {

constexpr int kObjects = 3000;
// The cells that are no number: the first object to the second holds text, the second to the third
// was never set.
const QString kBadText = QStringLiteral("n/a");

QString objectName(int i)
{
    static const QStringList latin{"Nor", "vik", "Ber", "gen", "Ost", "rav", "Lin", "dal", "Kar", "sk"};
    static const QStringList cyrillic{"Мос", "ква", "Нов", "град", "Сев", "ер", "Тул", "ово", "Кир", "ов"};
    const QStringList& parts = i % 3 == 0 ? latin : cyrillic;
    return parts[i % 10] + parts[(i / 10) % 10] + QLatin1Char(' ') + parts[(i / 100) % 10] +
           QString::number(i % 7);
}

// A converted file of kObjects objects, Windows-1251 like the program's own, with the two bad cells.
void writeConvertedFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) qFatal("cannot write %s", qPrintable(path));
    QStringEncoder cp1251("windows-1251");
    QByteArray head;
    for (int i = 0; i < kObjects; ++i)
        head += QByteArray::number(10000 + i) + ';' + QByteArray(cp1251.encode(objectName(i))) + "\r\n";
    head += "\r\n";
    f.write(head);
    QByteArray line;
    for (int a = 0; a < kObjects; ++a) {
        line.clear();
        for (int b = 0; b < kObjects; ++b) {
            if (b) line += ';';
            if (a == 0 && b == 1)
                line += kBadText.toLatin1();
            else if (a == 1 && b == 2)
                ; // never set
            else if (a != b)
                line +=
                    QByteArray::number((a * 7919 + b * 104729) % 20000) + ',' + QByteArray::number(b % 10);
        }
        line += "\r\n";
        f.write(line);
    }
}

// Resident memory from /proc/self/status, in KiB: the fields named (RssAnon:, RssFile:, RssShmem:)
// added up.
long residentOf(std::initializer_list<const char*> kinds)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    long kib = 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        for (const char* kind : kinds)
            if (line.startsWith(kind))
                kib += line.mid(qsizetype(std::strlen(kind))).simplified().chopped(3).toLong();
    return kib;
}

// The memory that is judged: the program's own and the pages of files it has mapped. Left out is
// the window's picture, shared with the X server, which follows the size the soak gives the window.
long judgedKiB()
{
    return residentOf({"RssAnon:", "RssFile:"});
}

// The bytes of the heap blocks in use, where the allocator tells them (-1 elsewhere): beside the
// resident memory, it tells growth that something holds from memory the allocator keeps in reserve.
long heapKiB()
{
#if defined(KOLVANE_SOAK_HEAP)
    return long(__sanitizer_get_current_allocated_bytes() / 1024);
#else
    return -1;
#endif
}

class Soak
{
public:
    Soak(TForm1& form, quint32 seed) : f(form), rng(seed) {}

    void step()
    {
        ++actions;
        switch (rng.bounded(12)) {
        case 0:
        case 1:
        case 2:
            typeText(edit(), randomText(1 + rng.bounded(8)));
            break;
        case 3:
            QTest::keyClick(edit(), Qt::Key_Backspace);
            break;
        case 4:
            paste();
            break;
        case 5:
            clickRow();
            break;
        case 6:
            listKey();
            break;
        case 7:
            precision();
            break;
        case 8:
            resize();
            break;
        case 9:
            badPair();
            break;
        case 10:
            typeText(edit(), QString::number(10000 + rng.bounded(kObjects)));
            break;
        default:
            QTest::keyClick(edit(), Qt::Key_Return);
            break;
        }
    }

    long actions = 0;
    QStringList unexpected;
    long expectedErrors = 0;

    void record(const QString& message)
    {
        if (message == "'" + kBadText + "' is not a valid floating point value." ||
            message == QLatin1String("'' is not a valid floating point value."))
            ++expectedErrors;
        else
            unexpected << message;
    }

private:
    QLineEdit* edit() { return rng.bounded(2) ? f.EditName1 : f.EditName2; }
    QListWidget* list() { return rng.bounded(2) ? f.ListBox1 : f.ListBox2; }

    QString randomText(int length)
    {
        static const QString alphabet = QStringLiteral(
            "abcdefghijklmnopqrstuvwxyzабвгдеёжзийклмнопрстуфхцчшщъыьэюяABCMОСК0123456789 -.,");
        QString s;
        for (int i = 0; i < length; ++i)
            s += alphabet[int(rng.bounded(quint32(alphabet.size())))];
        return s;
    }

    void typeText(QLineEdit* e, const QString& text)
    {
        e->setFocus();
        if (rng.bounded(2)) {
            e->selectAll();
            QTest::keyClick(e, Qt::Key_Backspace);
        }
        // Key by key with the character's text, as a keyboard of either layout sends it.
        for (const QChar c : text)
            QTest::sendKeyEvent(QTest::Click, e, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }

    void paste()
    {
        QString text;
        switch (rng.bounded(5)) {
        case 0:
            text = randomText(2000 + int(rng.bounded(8000)));
            break;
        case 1:
            text = QString(3000, QChar(0xD800));
            break; // unpaired surrogates
        case 2:
            text = QStringLiteral("\t\r\n;;;\u200F\u0301\uFFFD\u0000x").repeated(300);
            break;
        case 3:
            text = QString(5000, QLatin1Char(' '));
            break;
        default:
            text = objectName(int(rng.bounded(kObjects))).repeated(1 + int(rng.bounded(50)));
            break;
        }
        QApplication::clipboard()->setText(text);
        QLineEdit* e = edit();
        e->setFocus();
        if (rng.bounded(2)) e->selectAll();
        QTest::keyClick(e, Qt::Key_V, Qt::ControlModifier);
    }

    void clickRow()
    {
        QListWidget* l = list();
        if (l->count() == 0) return;
        const QRect r = l->visualItemRect(l->item(int(rng.bounded(quint32(std::min(l->count(), 20))))));
        if (r.isValid()) QTest::mouseClick(l->viewport(), Qt::LeftButton, {}, r.center());
    }

    void listKey()
    {
        static const Qt::Key keys[] = {Qt::Key_Down,   Qt::Key_Up,   Qt::Key_PageDown,
                                       Qt::Key_PageUp, Qt::Key_Home, Qt::Key_End};
        QListWidget* l = list();
        l->setFocus();
        QTest::keyClick(l, keys[rng.bounded(6)]);
    }

    void precision()
    {
        if (rng.bounded(2))
            QTest::mouseClick(f.SpeedButton1, Qt::LeftButton, {}, QPoint(5, 5));
        else
            QTest::keyClick(f.EditName1, Qt::Key_D, Qt::ControlModifier);
        if (!QTest::qWaitFor([&] { return f.PopupMenu1->isVisible(); }, 2000)) return;
        QAction* items[] = {f.X1, f.Xx1, f.Xxxx1, f.N1};
        QAction* item = items[rng.bounded(4)];
        if (item == f.N1 || rng.bounded(8) == 0)
            f.PopupMenu1->close();
        else
            QTest::mouseClick(f.PopupMenu1, Qt::LeftButton, {}, f.PopupMenu1->actionGeometry(item).center());
        // A menu that did not close by itself is closed here, so the next action finds none.
        if (!QTest::qWaitFor([&] { return !f.PopupMenu1->isVisible(); }, 2000)) f.PopupMenu1->close();
    }

    void resize() { f.resize(600 + int(rng.bounded(900)), 300 + int(rng.bounded(600))); }

    void badPair()
    {
        // The first object to the second holds text; the second to the third was never set.
        const bool text = rng.bounded(2);
        typeText(f.EditName1, QString::number(text ? 10000 : 10001));
        typeText(f.EditName2, QString::number(text ? 10001 : 10002));
    }

    TForm1& f;
    QRandomGenerator rng;
};

} // namespace

int main(int argc, char** argv)
{
    Application app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: soak SECONDS [SEED] [DATA_DIR]\n");
        return 2;
    }
    const int seconds = args[1].toInt();
    const quint32 seed = args.size() > 2 ? args[2].toUInt() : 1;
    QTemporaryDir tmp;
    QString dir = args.size() > 3 ? args[3] : tmp.path();
    if (args.size() <= 3) writeConvertedFile(tmp.filePath(QStringLiteral("FormatedVardel.csv")));
    if (!dir.endsWith(QLatin1Char('/'))) dir += QLatin1Char('/');

    int exitCode = 0;
    {
        TForm1 form(dir);
        Soak run(form, seed);
        const Application::ScopedErrorBox box(
            [&](const QString&, const QString& message) { run.record(message); });
        if (!showAtStart(form) || !QTest::qWaitForWindowExposed(&form, 20000)) {
            std::fprintf(stderr, "soak: the window was not shown\n");
            return 1;
        }
        if (form.store().Keys.size() != kObjects && args.size() <= 3) {
            std::fprintf(stderr, "soak: %lld objects loaded\n", qlonglong(form.store().Keys.size()));
            return 1;
        }
        // Memory is judged from the end of the warm-up (a minute, or half of a shorter run).
        const qint64 warmUpMs = std::min<qint64>(60000, qint64(seconds) * 1000 / 2);
        long atWarmUp = 0, peakAfter = 0, lowAfter = 0;
        QElapsedTimer clock;
        clock.start();
        qint64 nextSample = 10000;
        while (clock.elapsed() < qint64(seconds) * 1000) {
            run.step();
            if (run.actions % 20 == 0) QCoreApplication::processEvents();
            if (clock.elapsed() >= nextSample) {
                std::printf(
                    "soak: %3llds %ld actions, resident %ld KiB (anon %ld file %ld shmem %ld), heap in "
                    "use %ld KiB, %ld expected error boxes\n",
                    qlonglong(clock.elapsed() / 1000), run.actions,
                    residentOf({"RssAnon:", "RssFile:", "RssShmem:"}), residentOf({"RssAnon:"}),
                    residentOf({"RssFile:"}), residentOf({"RssShmem:"}), heapKiB(), run.expectedErrors);
                std::fflush(stdout);
                nextSample += 10000;
            }
            if (!atWarmUp && clock.elapsed() >= warmUpMs) atWarmUp = peakAfter = lowAfter = judgedKiB();
            if (atWarmUp && run.actions % 50 == 0) {
                const long kib = judgedKiB();
                peakAfter = std::max(peakAfter, kib);
                lowAfter = std::min(lowAfter, kib);
            }
        }
        const long settled = judgedKiB();
        std::printf(
            "soak: %ld actions in %d s, seed %u; anonymous and file-backed memory at warm-up %ld KiB, "
            "at the end %ld KiB (low %ld, high %ld); %ld expected error boxes, %lld unexpected\n",
            run.actions, seconds, seed, atWarmUp, settled, lowAfter, peakAfter, run.expectedErrors,
            qlonglong(run.unexpected.size()));
        for (const QString& m : run.unexpected)
            std::printf("soak: unexpected error box: %s\n", qPrintable(m));
        if (!run.unexpected.isEmpty()) exitCode = 1;
        if (run.expectedErrors == 0) {
            std::printf("soak: the cells that are no number were never shown\n");
            exitCode = 1;
        }
        // Settled: every reading after the warm-up within 5 % of where the run ends.
        const bool settledWithin = peakAfter <= settled * 105 / 100 && lowAfter >= settled * 95 / 100;
#if defined(KOLVANE_SOAK_HEAP)
        std::printf("soak: memory %s 5 %% of where it ended; not judged under the sanitizers\n",
                    settledWithin ? "stayed within" : "left");
#else
        if (!settledWithin) {
            std::printf("soak: memory after the warm-up left 5 %% of where it ended\n");
            exitCode = 1;
        }
#endif
    }
    std::printf("%s\n", exitCode ? "soak: FAILED" : "soak: passed");
    return exitCode;
}
