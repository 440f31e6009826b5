// The main window driven as a user drives it: typing, Enter, clicks, the precision menu, the error
// box's message, the layout and the choice of data file.

#include "Application.h"
#include "platform/CodePage.h"
#include "Unit1.h"
#include "WindowStart.h"
#include "WindowTestSupport.h"

#include <QActionGroup>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>

using namespace testsupport;

namespace {

// Objects: 1 Alpha, 2 Beta, 3 Gamma, 4 Omega, 5 (no name), 6 Alpha (a second object with that name).
const char* const kCellKinds = "0;Alpha;1;0;Beta;2;0;12.345\r\n"
                               "0;Alpha;1;0;Gamma;3;0;12,5\r\n"
                               "0;Alpha;1;0;Omega;4;0;n/a\r\n"
                               "0;Gamma;3;0;Alpha;1;0; 7\r\n"
                               "0;Beta;2;0;Alpha;1;0;99\r\n"
                               "0;Omega;4;0;;5;0;nan\r\n"
                               "0;Alpha;6;0;Beta;2;0;1e3\r\n";

} // namespace

class TestForm1 : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void layoutAtStart();
    void resizeSplitsPanels_data();
    void resizeSplitsPanels();
    void tabOrder();
    void choosesConvertedFile();
    void missingDataStillOpens();
#ifndef _WIN32
    // The write fault is injected under the Linux file layer, through its system calls; Windows'
    // file layer has no such seam.
    void failedWriteIsReadAgainNextStart();
#endif

    void typingRanksAndShowsDistance();
    void precisionMenu();
    void sameObjectAndEmptyList();
    void badCellShowsErrorAndKeepsText();
    void enterAndOtherPanelKeepSelection();
    void clickingRowShowsItsDistance();
    void popupOpensUnderButton();
    void minimumClientSize_data();
    void minimumClientSize();
    void selectionCannotBeRemoved();
    void errorBoxBelongsToMainWindow();
    void precisionMenuFromKeyboard();
    void longLoadShowsProgressAndCancels();
    void readingHint_data();
    void readingHint();
    void takeReadingShortcut_data();
    void takeReadingShortcut();
    void takeShortenedName();
    void undoHistoryIsBounded_data();
    void undoHistoryIsBounded();

private:
    void startWithRussianNames();
    void choose(TForm1& form, QAction* item);

    QStringList m_errors;
    std::optional<Application::ScopedErrorBox> m_errorBox; // records into m_errors
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<TForm1> m_form;
};

// Opens the precision menu with the options button and clicks the item, as a user does.
void TestForm1::choose(TForm1& form, QAction* item)
{
    QTest::mouseClick(form.SpeedButton1, Qt::LeftButton, {}, QPoint(5, 5));
    QTRY_VERIFY(form.PopupMenu1->isVisible());
    QTest::mouseClick(form.PopupMenu1, Qt::LeftButton, {}, form.PopupMenu1->actionGeometry(item).center());
    QTRY_VERIFY(!form.PopupMenu1->isVisible());
}

void TestForm1::init()
{
    m_errors.clear();
    m_errorBox.emplace([this](const QString& caption, const QString& message) {
        QCOMPARE(caption, Application::title());
        m_errors << message;
    });
    m_dir = std::make_unique<QTemporaryDir>();
    writeFile(m_dir->filePath("Vardel.csv"), kCellKinds);
    m_form = startWindow(m_dir->path());
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
}

void TestForm1::cleanup()
{
    m_form.reset();
    m_errorBox.reset();
}

void TestForm1::layoutAtStart()
{
    TForm1& f = *m_form;
    QCOMPARE(m_errors, QStringList());
    QCOMPARE(f.windowTitle(), QString("Поиск объектов"));
    QCOMPARE(f.size(), QSize(796, 394));
    QCOMPARE(f.Panel1->geometry(), QRect(0, 0, 398, 351));
    QCOMPARE(f.Panel2->geometry(), QRect(398, 0, 398, 351));
    QCOMPARE(f.EditName1->geometry(), QRect(9, 37, 380, 21));
    QCOMPARE(f.ListBox2->geometry(), QRect(9, 64, 380, 279));
    QCOMPARE(f.Label3->text(), QString("Наименование или ID первого объекта"));
    QCOMPARE(f.Label4->text(), QString("Наименование или ID второго объекта"));
    QCOMPARE(f.Label1->text(), QString("Расстояние (км)"));
    QCOMPARE(f.Edit1->geometry(), QRect(136, 359, 262, 27));
    QVERIFY(f.Edit1->isReadOnly());
    QCOMPARE(f.SpeedButton1->geometry(), QRect(424, 357, 29, 29));
    QCOMPARE(f.SpeedButton1->text(), QString("..."));
    QCOMPARE(f.SpeedButton1->toolTip(), QString("Опции"));
    QCOMPARE(f.SpeedButton1->focusPolicy(), Qt::NoFocus);
    QCOMPARE(f.font().pixelSize(), 11);
    QCOMPARE(f.Edit1->font().pixelSize(), 16);
    QCOMPARE(f.FracDigits, 0);
    QVERIFY(f.ListBox1->count() == 0 && f.ListBox2->count() == 0 && f.Edit1->text().isEmpty());
    // The menu: a disabled heading, then three radio items with their tags; "X" checked.
    const QList<QAction*> items = f.PopupMenu1->actions();
    QCOMPARE(items.size(), 4);
    QCOMPARE(items[0]->text(), QString("Точность:"));
    QVERIFY(!items[0]->isEnabled());
    QCOMPARE((QStringList{items[1]->text(), items[2]->text(), items[3]->text()}),
             (QStringList{"X", "X.x", "X.xxx"}));
    QCOMPARE((QList<int>{items[1]->data().toInt(), items[2]->data().toInt(), items[3]->data().toInt()}),
             (QList<int>{0, 1, 3}));
    QVERIFY(f.X1->isChecked() && !f.Xx1->isChecked() && !f.Xxxx1->isChecked());
    // The smallest size is kept, and the bottom row stays at the bottom-left with its size.
    // The smallest outer size, with the frame the platform reports, is 700 x 353.
    QCOMPARE(f.minimumSize() + (f.frameGeometry().size() - f.geometry().size()), QSize(700, 353));
    f.resize(900, 500);
    QCOMPARE(f.Edit1->geometry(), QRect(136, 465, 262, 27));
    QCOMPARE(f.SpeedButton1->geometry(), QRect(424, 463, 29, 29));
    QCOMPARE(f.Label1->geometry(), QRect(13, 468, 117, 19));
    QCOMPARE(f.Panel1->geometry(), QRect(0, 0, 450, 457));
    QCOMPARE(f.ListBox1->geometry(), QRect(9, 64, 432, 385));
    QCOMPARE(f.EditName2->geometry(), QRect(9, 37, 432, 21));
}

void TestForm1::resizeSplitsPanels_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<QRect>("panel1");
    QTest::addColumn<QRect>("panel2");
    QTest::newRow("even width") << 796 << QRect(0, 0, 398, 351) << QRect(398, 0, 398, 351);
    QTest::newRow("odd width leaves a column between")
        << 797 << QRect(0, 0, 398, 351) << QRect(399, 0, 398, 351);
    QTest::newRow("wider") << 1001 << QRect(0, 0, 500, 351) << QRect(501, 0, 500, 351);
}

void TestForm1::resizeSplitsPanels()
{
    QFETCH(int, width);
    QFETCH(QRect, panel1);
    QFETCH(QRect, panel2);
    m_form->resize(width, 394);
    QCOMPARE(m_form->Panel1->geometry(), panel1);
    QCOMPARE(m_form->Panel2->geometry(), panel2);
}

void TestForm1::tabOrder()
{
    TForm1& f = *m_form;
    f.activateWindow();
    f.EditName1->setFocus();
    QList<QWidget*> seen{QApplication::focusWidget()};
    for (int i = 0; i < 4; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        seen << QApplication::focusWidget();
    }
    QCOMPARE(seen, (QList<QWidget*>{f.EditName1, f.ListBox1, f.EditName2, f.ListBox2, f.Edit1}));
}

void TestForm1::choosesConvertedFile()
{
    // Both files present: the converted file wins even when the pair list is newer.
    QTemporaryDir dir;
    writeFile(dir.filePath("FormatedVardel.csv"), "7;Seven\r\n8;Eight\r\n\r\n;78\r\n87;\r\n");
    writeFile(dir.filePath("Vardel.csv"), kCellKinds);
    PromptRecorder prompts; // declines to read the pair list again
    auto form = startWindow(dir.path());
    QCOMPARE(form->store().Keys, (QStringList{"7", "8"}));
    type(form->EditName1, "7");
    type(form->EditName2, "8");
    QCOMPARE(form->Edit1->text(), QString("78"));
    QCOMPARE(m_errors, QStringList());
}

void TestForm1::missingDataStillOpens()
{
    QTemporaryDir dir;
    auto form = startWindow(dir.path());
    QCOMPARE(m_errors, QStringList{"The specified file was not found."});
    QVERIFY(form->isVisible());
    type(form->EditName1, "Alpha");
    QCOMPARE(form->ListBox1->count(), 0);
    QVERIFY(!QFile::exists(dir.filePath("FormatedVardel.csv")));
}

#ifndef _WIN32
void TestForm1::failedWriteIsReadAgainNextStart()
{
    // The first start cannot finish the converted file (the file system takes only 1 KiB): no file
    // is left, and the next start reads the pair list again and shows the right distances.
    QTemporaryDir dir;
    writeFile(dir.filePath("Vardel.csv"), completePairList(40));
    FaultyFileSystem fs;
    fs.writeError = EFBIG;
    fs.writeBudget = 1024;
    std::unique_ptr<TForm1> first;
    {
        platform::ScopedFileSystem use(fs);
        first = startWindow(dir.path());
    }
    QCOMPARE(m_errors, QStringList{"I/O error 27."});
    QVERIFY(!QFile::exists(dir.filePath("FormatedVardel.csv")));
    first.reset();

    m_errors.clear();
    auto second = startWindow(dir.path());
    QCOMPARE(m_errors, QStringList());
    QVERIFY(QFile::exists(dir.filePath("FormatedVardel.csv")));
    type(second->EditName1, "12");
    type(second->EditName2, "34");
    QCOMPARE(second->Edit1->text(), QString("1234"));
}
#endif

void TestForm1::typingRanksAndShowsDistance()
{
    TForm1& f = *m_form;
    type(f.EditName1, "1");
    QCOMPARE(rows(f.ListBox1), QStringList{"Alpha"}); // an exact ID is listed alone
    QCOMPARE(f.ListBox1->currentRow(), 0);
    QVERIFY(f.Edit1->text().isEmpty()); // the right list is still empty
    type(f.EditName2, "2");
    QCOMPARE(rows(f.ListBox2), QStringList{"Beta"});
    QCOMPARE(f.Edit1->text(), QString("12"));
    // The matrix is not symmetric: swapping the panels shows the other direction.
    type(f.EditName1, "2");
    type(f.EditName2, "1");
    QCOMPARE(f.Edit1->text(), QString("99"));
    type(f.EditName1, "Gamma");
    QCOMPARE(f.ListBox1->item(0)->text(), QString("Gamma"));
    QCOMPARE(f.Edit1->text(), QString("7")); // stored as ' 7'
    // An object without a name is listed by its ID only, with the placeholder text.
    QCOMPARE(m_errors, QStringList());
    type(f.EditName2, "5");
    QCOMPARE(rows(f.ListBox2), QStringList{"(Объект без названия)"});
    // Gamma to it was never set: the empty text is no number.
    QCOMPARE(m_errors, QStringList{"'' is not a valid floating point value."});
}

void TestForm1::precisionMenu()
{
    TForm1& f = *m_form;
    type(f.EditName1, "1");
    type(f.EditName2, "2");
    QCOMPARE(f.Edit1->text(), QString("12"));
    choose(f, f.Xx1);
    QCOMPARE(f.Edit1->text(), QString("12.3"));
    QVERIFY(f.Xx1->isChecked() && !f.X1->isChecked());
    choose(f, f.Xxxx1);
    QCOMPARE(f.Edit1->text(), QString("12.345"));
    // Choosing the checked item again clears every mark and keeps the decimals.
    choose(f, f.Xxxx1);
    QVERIFY(!f.X1->isChecked() && !f.Xx1->isChecked() && !f.Xxxx1->isChecked());
    QCOMPARE(f.FracDigits, 3);
    QCOMPARE(f.Edit1->text(), QString("12.345"));
    choose(f, f.X1);
    QCOMPARE(f.Edit1->text(), QString("12"));
    // '12,5' rounds half away from zero and reads the comma as a point.
    type(f.EditName2, "3");
    QCOMPARE(f.Edit1->text(), QString("13"));
    choose(f, f.Xxxx1);
    QCOMPARE(f.Edit1->text(), QString("12.500"));
}

void TestForm1::sameObjectAndEmptyList()
{
    TForm1& f = *m_form;
    type(f.EditName1, "1");
    type(f.EditName2, "2");
    QCOMPARE(f.Edit1->text(), QString("12"));
    // A text that matches nothing empties the right list and keeps the distance on screen.
    type(f.EditName2, "zzzzzzzzzzzzzz");
    QCOMPARE(f.ListBox2->count(), 0);
    QCOMPARE(f.Edit1->text(), QString("12"));
    // The same object on both sides empties the field.
    type(f.EditName2, "1");
    QVERIFY(f.Edit1->text().isEmpty());
    // Two objects sharing a name are told apart by their index.
    type(f.EditName1, "6");
    QCOMPARE(rows(f.ListBox1), QStringList{"Alpha"});
    type(f.EditName2, "2");
    QCOMPARE(f.Edit1->text(), QString("1000"));
}

void TestForm1::badCellShowsErrorAndKeepsText()
{
    TForm1& f = *m_form;
    type(f.EditName1, "1");
    type(f.EditName2, "2");
    QCOMPARE(f.Edit1->text(), QString("12"));
    type(f.EditName2, "4"); // Alpha -> Omega holds 'n/a'
    QCOMPARE(m_errors.last(), QString("'n/a' is not a valid floating point value."));
    QCOMPARE(f.Edit1->text(), QString("12"));
    QCOMPARE(rows(f.ListBox2), QStringList{"Omega"});
    // Every later display of the same pair brings the message again; the window goes on.
    const int before = m_errors.size();
    choose(f, f.Xx1);
    QCOMPARE(m_errors.size(), before + 1);
    // A never-set cell is the empty text.
    type(f.EditName1, "2");
    type(f.EditName2, "3");
    QCOMPARE(m_errors.last(), QString("'' is not a valid floating point value."));
    // 'nan' is a number: it shows as Nan.
    type(f.EditName1, "4");
    type(f.EditName2, "5");
    QCOMPARE(f.Edit1->text(), QString("Nan"));
}

void TestForm1::enterAndOtherPanelKeepSelection()
{
    TForm1& f = *m_form;
    type(f.EditName1, "Alpha");
    QVERIFY(f.ListBox1->count() >= 2);
    f.ListBox1->setCurrentRow(1);
    const TLevDists ranking = f.rankingA();
    QTest::keyClick(f.EditName1, Qt::Key_Return);
    QCOMPARE(f.ListBox1->currentRow(), 1);
    type(f.EditName2, "2");
    QCOMPARE(f.ListBox1->currentRow(), 1);
    QCOMPARE(f.rankingA().size(), ranking.size());
    QCOMPARE(f.rankingA()[1].Index, ranking[1].Index);
}

void TestForm1::clickingRowShowsItsDistance()
{
    TForm1& f = *m_form;
    type(f.EditName1, "1");
    type(f.EditName2, "Gamma");
    QVERIFY(f.ListBox2->count() >= 2);
    QCOMPARE(f.ListBox2->item(0)->text(), QString("Gamma"));
    QCOMPARE(f.Edit1->text(), QString("13"));
    // Click the row that shows Beta.
    const QList<QListWidgetItem*> beta = f.ListBox2->findItems("Beta", Qt::MatchExactly);
    QVERIFY2(!beta.isEmpty(), "Beta is not listed for 'Gamma'");
    const QRect r = f.ListBox2->visualItemRect(beta.first());
    QTest::mouseClick(f.ListBox2->viewport(), Qt::LeftButton, {}, r.center());
    QCOMPARE(f.ListBox2->currentItem()->text(), QString("Beta"));
    QCOMPARE(f.Edit1->text(), QString("12"));
    // Keyboard moves count as clicks too.
    QTest::keyClick(f.ListBox2, Qt::Key_Home);
    QCOMPARE(f.Edit1->text(), QString("13"));
}

void TestForm1::popupOpensUnderButton()
{
    TForm1& f = *m_form;
    QTest::mouseClick(f.SpeedButton1, Qt::LeftButton, {}, QPoint(5, 5));
    QTRY_VERIFY(f.PopupMenu1->isVisible());
    QCOMPARE(f.PopupMenu1->pos(), f.SpeedButton1->mapToGlobal(QPoint(0, f.SpeedButton1->height())));
    f.PopupMenu1->close();
}

void TestForm1::minimumClientSize_data()
{
    // The frame the window system reports (none: a Windows frame is assumed); the outer size must
    // not go below 700 x 353.
    QTest::addColumn<QSize>("frame");
    QTest::addColumn<QSize>("client");
    QTest::newRow("no frame reported") << QSize(0, 0) << QSize(684, 314);
    QTest::newRow("openbox frame") << QSize(2, 25) << QSize(698, 328);
    QTest::newRow("caption only") << QSize(0, 22) << QSize(700, 331);
    QTest::newRow("a Windows frame") << QSize(16, 39) << QSize(684, 314);
}

void TestForm1::minimumClientSize()
{
    QFETCH(QSize, frame);
    QFETCH(QSize, client);
    QCOMPARE(TForm1::minimumClientSize(frame), client);
}

void TestForm1::selectionCannotBeRemoved()
{
    // Ctrl+click and Ctrl+Space on the selected row would deselect it in a plain Qt list; here the
    // row stays selected and the distance stays shown.
    TForm1& f = *m_form;
    type(f.EditName1, "1");
    type(f.EditName2, "Gamma");
    QCOMPARE(f.Edit1->text(), QString("13"));
    const QRect r = f.ListBox2->visualItemRect(f.ListBox2->item(0));
    QTest::mouseClick(f.ListBox2->viewport(), Qt::LeftButton, Qt::ControlModifier, r.center());
    QVERIFY(f.ListBox2->item(0)->isSelected());
    QCOMPARE(f.Edit1->text(), QString("13"));
    f.ListBox2->setFocus();
    QTest::keyClick(f.ListBox2, Qt::Key_Space, Qt::ControlModifier);
    QVERIFY(f.ListBox2->item(0)->isSelected());
    QCOMPARE(f.Edit1->text(), QString("13"));
    // A click below the last row, with Ctrl or without, leaves the selection too.
    for (const Qt::KeyboardModifiers modifiers :
         {Qt::KeyboardModifiers(Qt::ControlModifier), Qt::KeyboardModifiers()}) {
        QTest::mouseClick(f.ListBox2->viewport(), Qt::LeftButton, modifiers,
                          QPoint(5, f.ListBox2->viewport()->height() - 3));
        QVERIFY(f.ListBox2->item(0)->isSelected());
    }
    QCOMPARE(f.Edit1->text(), QString("13"));
    QCOMPARE(m_errors, QStringList());
}

void TestForm1::errorBoxBelongsToMainWindow()
{
    // The real box this time: it is a child of the main window and shows the window's icon.
    TForm1& f = *m_form;
    QCOMPARE(Application::mainWindow(), static_cast<QWidget*>(&f));
    m_errorBox.reset();
    QPointer<QWidget> parent;
    QString text;
    bool sameIcon = false;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        QVERIFY(box);
        parent = box->parentWidget();
        text = box->text();
        sameIcon = box->windowIcon().cacheKey() == f.windowIcon().cacheKey();
        box->accept();
    });
    type(f.EditName1, "1");
    type(f.EditName2, "4"); // Alpha -> Omega holds 'n/a'
    QCOMPARE(parent.data(), static_cast<QWidget*>(&f));
    QCOMPARE(text, QString("'n/a' is not a valid floating point value."));
    QVERIFY(sameIcon);
}

void TestForm1::precisionMenuFromKeyboard()
{
    // The options button takes no focus; its key opens the menu where a click does, and the button
    // names the key to screen readers.
    TForm1& f = *m_form;
    f.activateWindow();
    f.EditName1->setFocus();
    QCOMPARE(f.SpeedButton1->accessibleDescription(),
             "Опции (" + QKeySequence(Qt::CTRL | Qt::Key_D).toString(QKeySequence::NativeText) + ")");
    QTest::keyClick(f.EditName1, Qt::Key_D, Qt::ControlModifier);
    QTRY_VERIFY(f.PopupMenu1->isVisible());
    QCOMPARE(f.PopupMenu1->pos(), f.SpeedButton1->mapToGlobal(QPoint(0, f.SpeedButton1->height())));
    f.PopupMenu1->close();
}

void TestForm1::longLoadShowsProgressAndCancels()
{
    // A pair list that counts as long: the progress window shows before the main window, with the
    // file's name. Cancel, chosen while the converted file is being written, ends the load with
    // nothing written: no converted file and no temporary file.
    QTemporaryDir dir;
    {
        std::string bytes;
        char line[80];
        for (int a = 0; a < 300; ++a)
            for (int b = 0; b < 300; ++b)
                bytes.append(line,
                             size_t(std::snprintf(line, sizeof line, "0;City %d;%d;0;City %d;%d;0;%d\r\n", a,
                                                  a, b, b, a * 10000 + b)));
        writeFile(dir.filePath("Vardel.csv"), QByteArray(bytes.data(), qsizetype(bytes.size())));
    }
    StoreTuning tuning;
    tuning.longPairListFrom = 1;
    tuning.twoThreadsFrom = 1;
    bool shown = false, formShownMeanwhile = false;
    QString label;
    auto form = std::make_unique<TForm1>(dir.path(), nullptr, tuning);
    QTimer watcher;
    watcher.setInterval(0);
    connect(&watcher, &QTimer::timeout, [&] {
        auto* progress = QApplication::activeModalWidget()
                             ? qobject_cast<QProgressDialog*>(QApplication::activeModalWidget())
                             : nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QProgressDialog*>(w); d && d->isVisible()) progress = d;
        if (!progress) return;
        shown = true;
        label = progress->labelText();
        formShownMeanwhile = formShownMeanwhile || form->isVisible();
        if (progress->value() > 600)
            if (auto* cancel = progress->findChild<QPushButton*>()) QTest::mouseClick(cancel, Qt::LeftButton);
    });
    watcher.start();
    QVERIFY(!showAtStart(*form)); // the program ends here
    watcher.stop();
    QVERIFY(!form->isVisible());
    QVERIFY(shown);
    QCOMPARE(label, QString("Загрузка Vardel.csv"));
    QVERIFY(!formShownMeanwhile);
    QCOMPARE(filesIn(dir.path()), QStringList{"Vardel.csv"});
    QCOMPARE(m_errors, QStringList());
}

// Replaces the edit's text by typing it key by key, Cyrillic letters too (by text: QTest's key
// clicks know Latin ones only).
static void typeText(QLineEdit* edit, const QString& text)
{
    edit->setFocus();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Backspace);
    for (QChar c : text)
        QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

// A window over names in both alphabets, for the readings of a panel's text.
void TestForm1::startWithRussianNames()
{
    m_form.reset();
    m_dir = std::make_unique<QTemporaryDir>();
    writeFile(m_dir->filePath("Vardel.csv"),
              platform::toAnsi(QStringLiteral("0;Москва;10;0;Минск;11;0;675\r\n"
                                              "0;Минск;11;0;Москва;10;0;676\r\n"
                                              "0;Main Street;12;0;Минск;11;0;5\r\n"
                                              "0;Петропавловск-Камчатский;13;0;Минск;11;0;6800\r\n")));
    m_form = startWindow(m_dir->path());
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
}

void TestForm1::readingHint_data()
{
    QTest::addColumn<QStringList>("typed"); // typed into EditName1, one after the other
    QTest::addColumn<QString>("first");     // row 0 of ListBox1 after the last
    QTest::addColumn<QString>("hint");      // the hint after the last, empty when hidden
    QTest::newRow("wrong layout") << QStringList{"vjcrdf"} << "Москва"
                                  << "раскладка: москва";
    QTest::newRow("transliteration") << QStringList{"moskva"} << "Москва"
                                     << "транслит: москва";
    QTest::newRow("Russian keys for a Latin name") << QStringList{"ьфшт"} << "Main Street"
                                                   << "раскладка: main";
    QTest::newRow("the typed text is right") << QStringList{"моск"} << "Москва"
                                             << "";
    QTest::newRow("the hint goes when the typed text wins again") << QStringList{"vjcrdf", "Мин"} << "Минск"
                                                                  << "";
    QTest::newRow("an exact ID") << QStringList{"vjcrdf", "11"} << "Минск"
                                 << "";
    QTest::newRow("a shortened name") << QStringList{"П-Камчатский"} << "Петропавловск-Камчатский"
                                      << "сокращение: Петропавловск-Камчатский";
    QTest::newRow("a shortened name on the other layout")
        << QStringList{"G-Rfvxfncrbq"} << "Петропавловск-Камчатский"
        << "сокращение: Петропавловск-Камчатский";
}

// The list shows the reading's ranking while the edit keeps what was typed; the hint lies on the
// caption's line and moves no designed control; the distance comes from the reading's row.
void TestForm1::readingHint()
{
    QFETCH(QStringList, typed);
    QFETCH(QString, first);
    QFETCH(QString, hint);
    startWithRussianNames();
    TForm1& f = *m_form;
    const auto* hint1 = f.findChild<QLabel*>("ReadingHint1");
    const auto* hint2 = f.findChild<QLabel*>("ReadingHint2");
    typeText(f.EditName2, "Минск");
    for (const QString& text : typed)
        typeText(f.EditName1, text);
    QCOMPARE(f.EditName1->text(), typed.last());
    QCOMPARE(f.ListBox1->item(0)->text(), first);
    // The panel ranks by the core's one rule, the one kolvane-query follows, to the last record.
    TLevDists core;
    f.data().rank(typed.last(), core);
    QCOMPARE(f.rankingA().size(), core.size());
    for (size_t k = 0; k < core.size(); ++k) {
        QCOMPARE(f.rankingA()[k].Index, core[k].Index);
        QCOMPARE(f.rankingA()[k].Dist, core[k].Dist);
    }
    QCOMPARE(f.ListBox1->currentRow(), 0);
    QCOMPARE(hint1->isVisible(), !hint.isEmpty());
    // A long name is cut to the hint's width; the screen reader and the tool tip get all of it.
    QCOMPARE(hint1->text(), hint1->fontMetrics().elidedText(hint, Qt::ElideRight, hint1->width()));
    if (!hint.isEmpty()) QCOMPARE(hint1->accessibleName(), hint);
    QVERIFY(!hint2->isVisible());
    QCOMPARE(f.Edit1->text(), first == "Москва"                     ? QString("675")
                              : first == "Минск"                    ? QString()
                              : first == "Петропавловск-Камчатский" ? QString("6800")
                                                                    : QString("5"));
    QCOMPARE(hint1->geometry(), QRect(209, 13, 180, 13));
    QVERIFY(!hint1->geometry().intersects(f.Label3->geometry()));
    QCOMPARE(f.EditName1->geometry(), QRect(9, 37, 380, 21));
    QCOMPARE(f.Label3->geometry(), QRect(9, 13, 198, 13));
    QCOMPARE(f.Label3->text(), QString("Наименование или ID первого объекта"));
    QCOMPARE(m_errors, QStringList());
}

void TestForm1::takeReadingShortcut_data()
{
    QTest::addColumn<QKeyCombination>("keys");
    QTest::newRow("Pause") << QKeyCombination(Qt::Key_Pause);
    QTest::newRow("Ctrl+Shift+L") << QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_L);
}

// The key puts the reading shown into the focused panel's edit, as a layout switcher retypes a word;
// Ctrl+Z brings the typed text back, and where the typed text is shown the key does nothing.
void TestForm1::takeReadingShortcut()
{
    QFETCH(QKeyCombination, keys);
    startWithRussianNames();
    TForm1& f = *m_form;
    const auto* hint1 = f.findChild<QLabel*>("ReadingHint1");
    const auto* hint2 = f.findChild<QLabel*>("ReadingHint2");
    f.activateWindow();
    type(f.EditName2, "vbycr");
    typeText(f.EditName1, "Ьфшт");
    QCOMPARE(hint1->text(), QString("раскладка: Main"));
    QCOMPARE(hint2->text(), QString("раскладка: минск"));
    QTest::keyClick(f.EditName1, keys.key(), keys.keyboardModifiers());
    QCOMPARE(f.EditName1->text(), QString("Main"));
    QVERIFY(!hint1->isVisible());
    QCOMPARE(rows(f.ListBox1), QStringList{"Main Street"});
    QCOMPARE(f.EditName2->text(), QString("vbycr")); // the other panel keeps its text
    QCOMPARE(f.Edit1->text(), QString("5"));
    QTest::keyClick(f.EditName1, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(f.EditName1->text(), QString("Ьфшт"));
    QCOMPARE(hint1->text(), QString("раскладка: Main"));
    // From the second panel's list, its own edit changes.
    f.ListBox2->setFocus();
    QTest::keyClick(f.ListBox2, keys.key(), keys.keyboardModifiers());
    QCOMPARE(f.EditName2->text(), QString("минск"));
    QCOMPARE(f.EditName1->text(), QString("Ьфшт"));
    QTest::keyClick(f.EditName2, keys.key(), keys.keyboardModifiers());
    QCOMPARE(f.EditName2->text(), QString("минск"));
    QCOMPARE(m_errors, QStringList());
}

// The key takes the name a shortened text was read as into the edit, and the list stays as it was.
void TestForm1::takeShortenedName()
{
    startWithRussianNames();
    TForm1& f = *m_form;
    f.activateWindow();
    typeText(f.EditName1, "Петр-Камч");
    const QStringList shown = rows(f.ListBox1);
    QCOMPARE(shown.value(0), QString("Петропавловск-Камчатский"));
    QTest::keyClick(f.EditName1, Qt::Key_Pause);
    QCOMPARE(f.EditName1->text(), QString("Петропавловск-Камчатский"));
    QVERIFY(!f.findChild<QLabel*>("ReadingHint1")->isVisible());
    QCOMPARE(rows(f.ListBox1), shown);
    QCOMPARE(m_errors, QStringList());
}

void TestForm1::undoHistoryIsBounded_data()
{
    QTest::addColumn<int>("pasted");
    QTest::addColumn<bool>("undoesAll");
    QTest::newRow("a short session keeps its undo") << 100 << true;
    QTest::newRow("long pastes start the history afresh") << 15000 << false;
}

void TestForm1::undoHistoryIsBounded()
{
    // A long session's pastes must not pile up in the edit's undo history; what the user sees, the
    // text and where the cursor stands, stays as it was.
    QFETCH(int, pasted);
    QFETCH(bool, undoesAll);
    QLineEdit* edit = m_form->EditName1;
    edit->setFocus();
    edit->insert(QString(pasted, QLatin1Char('a')));
    edit->insert(QString(pasted, QLatin1Char('b')));
    edit->setCursorPosition(3);
    edit->insert(QStringLiteral("c"));
    QCOMPARE(edit->text(),
             QString(QString(3, QLatin1Char('a')) + "c" + QString(pasted - 3, QLatin1Char('a')) +
                     QString(pasted, QLatin1Char('b'))));
    QCOMPARE(edit->cursorPosition(), 4);
    // Undo goes back to the empty edit, or only to where the history began afresh.
    for (int k = 0; k < 10 && edit->isUndoAvailable(); ++k)
        edit->undo();
    QCOMPARE(edit->text(),
             undoesAll ? QString() : QString(pasted, QLatin1Char('a')) + QString(pasted, QLatin1Char('b')));
}

int main(int argc, char** argv)
{
    Application app(argc, argv);
    TestForm1 test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_form1.moc"
