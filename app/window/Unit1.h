#pragma once
// TForm1, the main window: two search panels side by side, the distance field and the precision
// menu. It holds widgets and event handlers only; loading, ranking and the distance text are the
// core's (DataService), which kolvane-query drives the same way. The names of the class, its
// controls and handlers are the original program's (docs/architecture.md says why). GUI thread only.

#include "DataService.h"

#include <QWidget>

class AnchorLayout;
class QAction;
class QDragEnterEvent;
class QDropEvent;
class QFrame;
class QKeySequence;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QToolButton;

class TForm1 : public QWidget
{
    // The designed client size, in logical pixels.
    static constexpr QSize kClientSize{796, 394};

public:
    // Builds the window and its controls, hidden and empty. appDir is the folder the data files
    // are read from and written to (by default the data folder DataService::chooseDataDir picks).
    // tuning steers how the data are loaded (tests make small files take the paths of large ones).
    explicit TForm1(const QString& appDir = QString(), QWidget* parent = nullptr,
                    const StoreTuning& tuning = {});
    ~TForm1() override;

    QLineEdit* EditName1;
    QLineEdit* EditName2;
    QLabel* Label3;
    QLabel* Label4;
    QListWidget* ListBox1;
    QListWidget* ListBox2;
    QFrame* Panel2;
    QFrame* Panel1;
    QLineEdit* Edit1;
    QLabel* Label1;
    QToolButton* SpeedButton1;
    QMenu* PopupMenu1;
    QAction* N1;
    QAction* X1;
    QAction* Xx1;
    QAction* Xxxx1;

    // Number of decimals shown in Edit1.
    int32_t FracDigits = 0;

    // Runs once before the window is first shown: loads the converted file when it exists, else the
    // pair list (writing the converted file). A load failure throws; the caller shows it.
    void FormCreate(QObject* sender);
    // Splits the client width between the two panels.
    void FormResize(QObject* sender);
    void EditNameChange(QObject* sender);
    void EditKeyPres(QObject* sender, QChar& key);
    void ListBoxClick(QObject* sender);
    void SpeedButton1Click(QObject* sender);
    void X1Click(QObject* sender);

    // The loaded store (read by tests and nothing else).
    const MatrixStore& store() const { return Core.store(); }
    const TLevDists& rankingA() const { return ALevDists; }
    // The data folder's service, for the start that prepares its data (DataStart).
    DataService& data() { return Core; }
    // Loads the data folder anew after its data changed (a file dropped on the window), and ranks
    // both panels' texts again. A load failure throws; the caller shows it.
    void reloadData();

    // The smallest client area, so that the outer size with the given frame is at least 700 x 353. An
    // empty frame (none reported) counts as a Windows frame.
    static QSize minimumClientSize(QSize frame);

protected:
    bool event(QEvent* event) override;
    void setVisible(bool visible) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    // A data file dropped on the window becomes its data, as when it is opened with the program.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // One search panel: its controls and what it shows, so the work on a panel is written once for
    // both.
    struct SearchPanel
    {
        QLineEdit* edit = nullptr;
        QListWidget* list = nullptr;
        // Which reading of its text the list shows, when it is not the text as typed ("раскладка:
        // москва"); hidden otherwise. Named ReadingHint1 or ReadingHint2.
        QLabel* hint = nullptr;
        TLevDists ranking;     // every object ranked for oldStr; the list shows the first rows
        QString oldStr;        // the text the list was ranked for
        SearchReading reading; // the reading of oldStr that was ranked
        // The selected row when a mouse button went down in the list, to tell a click that changed
        // the selection (already handled) from one that did not.
        int pressRow = -1;
    };

    void LoadMatrix(const QString& fileName, QChar separator, bool formatted);
    // Loads the data folder's file (loadPlan), with the progress window when the load is long.
    void loadWithProgress();
    // Empties both lists, their rankings and the distance field, which belong to the data loaded.
    void forgetShownData();
    // Lets go of the loaded data and of its files, before a dropped file replaces them.
    void letGoOfData();
    // Replaces ranking by the ranking a panel lists for text, by the core's one rule (DataService::rank,
    // which kolvane-query follows too): the text as typed, unless another reading of it wins
    // (docs/search.md). Returns the reading ranked.
    SearchReading GetDists(const QString& text, TLevDists& ranking) const;
    void ShowDistance();
    void UpdateList(TLevDists& ranking, QListWidget* listBox, QLineEdit* edit, QString& oldStr);
    void UpdateLists();

    void buildControls();
    // Panel number's (1 or 2) caption, edit, list and reading hint.
    void createSearchSide(int number, const QString& caption, const QString& resultsName, QLabel*& label,
                          QLineEdit*& edit, QListWidget*& list);
    void createDistanceRow();
    void createPrecisionMenu();
    QLabel* createReadingHint(QFrame* panel, const QString& name);
    void showReading(QLabel* hint, SearchReading& shown, const SearchReading& reading);
    // Replaces the focused panel's text by the reading its list shows, as a layout switcher does.
    void TakeReading();
    // The keys of TakeReading.
    static QList<QKeySequence> takeReadingKeys();
    // The panel whose edit, list or list viewport control is; nullptr for none.
    SearchPanel* panelOf(const QObject* control);
    void connectHandlers();
    // Tells an X11 window manager the smallest size in device pixels, and no resize steps; false on
    // other platforms.
    bool fitNativeSize();

    // Keys, Objects and Dists, and their search.
    DataService Core;
    SearchPanel m_panels[2];
    // The original's names for the panels' rankings and texts, which the panels own. Bound once: a
    // TForm1 is never copied or moved (QWidget), so they always refer to its own panels.
    TLevDists& ALevDists = m_panels[0].ranking;
    TLevDists& BLevDists = m_panels[1].ranking;
    QString& AOldStr = m_panels[0].oldStr;
    QString& BOldStr = m_panels[1].oldStr;

    AnchorLayout* m_formAnchors = nullptr;
    // How the load in progress reports; set by FormCreate for a long load only.
    LoadProgress m_loadProgress;
};

// The main window of the process; set by main() while it lives.
extern TForm1* Form1;
