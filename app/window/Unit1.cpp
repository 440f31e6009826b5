// TForm1's work: the load, the two panels' rankings and lists, the distance, the window's sizes.
// Its controls are built in Unit1Controls.cpp.

#include "Unit1.h"

#include "Application.h"
#include "ColoredPanel.h"
#include "DataFileGrammar.h"
#include "DataStart.h"
#include "DroppedFile.h"
#include "LoadProgressWindow.h"
#include "platform/WindowSizeHints.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QScopeGuard>

#include <optional>
#include <type_traits>

// ALevDists and the other inherited names refer into the form's own panels.
static_assert(!std::is_copy_constructible_v<TForm1> && !std::is_move_constructible_v<TForm1>);

TForm1* Form1 = nullptr;

namespace {

// The smallest outer size, frame included.
constexpr QSize kMinOuterSize(700, 353);
// A Windows frame (8 pixels each side, a caption of 31): the frame assumed until the window system
// reports its own.
constexpr QSize kDefaultFrame(16, 39);
constexpr int kPanelBottomGap = 43;

int firstSelectedRow(const QListWidget* list)
{
    for (int i = 0; i < list->count(); ++i)
        if (list->item(i)->isSelected()) return i;
    return -1;
}

// A size at the given scale, rounded as Qt rounds device sizes.
QSize scaled(QSize size, qreal scale)
{
    return QSize(qRound(size.width() * scale), qRound(size.height() * scale));
}

} // namespace

TForm1::TForm1(const QString& appDir, QWidget* parent, const StoreTuning& tuning)
    : QWidget(parent),
      Core(DataService::chooseDataDir(appDir, QCoreApplication::applicationDirPath()), tuning)
{
    buildControls();
    Application::setMainWindow(this);
}

TForm1::~TForm1()
{
    if (Application::mainWindow() == this) Application::setMainWindow(nullptr);
}

void TForm1::showReading(QLabel* hint, SearchReading& shown, const SearchReading& reading)
{
    shown = reading;
    if (reading.kind == ReadingKind::Typed) {
        hint->clear();
        hint->hide();
        return;
    }
    const QString full = (reading.kind == ReadingKind::Transliteration ? QStringLiteral("транслит: ")
                          : reading.kind == ReadingKind::Shortened ? QStringLiteral("сокращение: ")
                                                                   : QStringLiteral("раскладка: ")) +
                         reading.text;
    hint->setText(hint->fontMetrics().elidedText(full, Qt::ElideRight, hint->width()));
    const QList<QKeySequence> takeKeys = takeReadingKeys();
    const QString keys = takeKeys[0].toString(QKeySequence::NativeText) + QStringLiteral(", ") +
                         takeKeys[1].toString(QKeySequence::NativeText);
    hint->setToolTip(QStringLiteral("%1 (%2: заменить текст)").arg(full, keys));
    hint->setAccessibleName(full);
    hint->show();
}

TForm1::SearchPanel* TForm1::panelOf(const QObject* control)
{
    for (SearchPanel& panel : m_panels)
        if (control && (control == panel.edit || control == panel.list || control == panel.list->viewport()))
            return &panel;
    return nullptr;
}

void TForm1::TakeReading()
{
    const SearchPanel* panel = panelOf(QApplication::focusWidget());
    if (!panel || panel->reading.kind == ReadingKind::Typed || panel->edit->text() != panel->oldStr) return;
    // Through the edit's own editing, so Ctrl+Z brings the typed text back.
    const QString text = panel->reading.text;
    panel->edit->setFocus();
    panel->edit->selectAll();
    panel->edit->insert(text);
}

bool TForm1::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonPress)
        if (SearchPanel* panel = panelOf(watched)) panel->pressRow = panel->list->currentRow();
    return QWidget::eventFilter(watched, event);
}

QSize TForm1::minimumClientSize(QSize frame)
{
    if (frame.isNull() || frame.width() < 0 || frame.height() < 0) frame = kDefaultFrame;
    return kMinOuterSize - frame;
}

bool TForm1::event(QEvent* event)
{
    // The window manager's frame is known once the window is shown, and may change when it is
    // moved or decorated anew.
    const QEvent::Type type = event->type();
    if (type == QEvent::Show || type == QEvent::Move || type == QEvent::Resize ||
        type == QEvent::WindowStateChange) {
        if (!fitNativeSize()) {
            const QSize frame = frameGeometry().size() - geometry().size();
            const QSize wanted = minimumClientSize(frame);
            if (minimumSize() != wanted) setMinimumSize(wanted);
        }
    }
    return QWidget::event(event);
}

void TForm1::setVisible(bool visible)
{
    // Qt writes its size hints, with resize steps of the scale rounded (2 device pixels at 1.5),
    // as it maps the window; a window manager that read them would take an odd start size a pixel
    // short. So the window manager reads nothing until the exact hints have replaced Qt's, and
    // every size after that, whoever asks for it, is kept as it comes.
    const platform::WindowManagerHold hold(visible && !isVisible());
    QWidget::setVisible(visible);
    if (visible) fitNativeSize();
}

bool TForm1::fitNativeSize()
{
    // On X11 the sizes are told to the window manager in device pixels, where the designed sizes
    // times the scale are exact; Qt's own hints, in whole logical pixels and steps of the rounded
    // scale, would miss them by a pixel.
    QSize client;
    if (!platform::deviceClientSize(this, client)) return false;
    const qreal scale = devicePixelRatioF();
    QMargins extents;
    QSize frame;
    if (platform::deviceFrameExtents(this, extents)) {
        frame = QSize(extents.left() + extents.right(), extents.top() + extents.bottom());
    } else {
        frame = frameGeometry().size() - geometry().size();
        if (frame.isNull() || frame.width() < 0 || frame.height() < 0) frame = kDefaultFrame;
        frame = scaled(frame, scale);
    }
    const QSize minClient = (scaled(kMinOuterSize, scale) - frame).expandedTo(QSize(1, 1));
    // Qt's own limit stays at or under the exact one, so it never overrides it.
    const QSize logical(int(minClient.width() / scale), int(minClient.height() / scale));
    // Qt writes its own hints again when its limit changes; the manager reads only the exact ones.
    const platform::WindowManagerHold hold(minimumSize() != logical);
    if (minimumSize() != logical) setMinimumSize(logical);
    return platform::setDeviceMinimumClientSize(this, minClient);
}

void TForm1::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    FormResize(this);
}

void TForm1::FormResize(QObject*)
{
    const int w = std::max(0, width());
    const int half = w / 2;
    const int panelHeight = std::max(0, height() - kPanelBottomGap);
    Panel1->setGeometry(0, 0, half, panelHeight);
    Panel2->setGeometry(half + w % 2, 0, half, panelHeight);
}

void TForm1::FormCreate(QObject*)
{
    AOldStr.clear();
    BOldStr.clear();
    loadWithProgress();
    FracDigits = 0;
}

void TForm1::loadWithProgress()
{
    const DataService::LoadPlan plan = Core.loadPlan();
    // A long load shows its progress, and may be cancelled.
    std::optional<LoadProgressWindow> progressWindow;
    if (plan.slow) progressWindow.emplace(plan.fileName);
    m_loadProgress = progressWindow ? progressWindow->progress() : LoadProgress();
    const auto forget = qScopeGuard([this] { m_loadProgress = nullptr; });
    LoadMatrix(plan.fileName, QLatin1Char(datafile::kSeparator), plan.formatted);
}

void TForm1::dragEnterEvent(QDragEnterEvent* event)
{
    if (!droppedFile(event->mimeData()).isEmpty()) event->acceptProposedAction();
}

void TForm1::dropEvent(QDropEvent* event)
{
    const QString file = droppedFile(event->mimeData());
    if (file.isEmpty()) return;
    event->acceptProposedAction();
    Application::runGuarded([&] {
        if (DataStart::openFile(Core, file, [this] { letGoOfData(); })) reloadData();
    });
}

void TForm1::forgetShownData()
{
    // The rankings and lists belong to the data that goes; the typed texts stay and are ranked anew.
    for (SearchPanel& panel : m_panels) {
        const QSignalBlocker blocker(panel.list);
        panel.list->clear();
        panel.ranking.clear();
        panel.oldStr.clear();
    }
    Edit1->clear();
}

void TForm1::letGoOfData()
{
    forgetShownData();
    Core.release();
}

void TForm1::reloadData()
{
    forgetShownData();
    try {
        loadWithProgress();
    } catch (const LoadCancelled&) {
        // Cancel here stops this load only; the window stays, with what was read.
    } catch (...) {
        UpdateLists();
        throw;
    }
    UpdateLists();
}

void TForm1::LoadMatrix(const QString& fileName, QChar separator, bool formatted)
{
    Core.LoadMatrix(fileName, separator, formatted, m_loadProgress);
}

SearchReading TForm1::GetDists(const QString& text, TLevDists& ranking) const
{
    return Core.rank(text, ranking);
}

void TForm1::UpdateList(TLevDists& ranking, QListWidget* listBox, QLineEdit* edit, QString& oldStr)
{
    if (edit->text() == oldStr) return;
    oldStr = edit->text();
    SearchPanel& panel = *panelOf(listBox);
    showReading(panel.hint, panel.reading, GetDists(oldStr, ranking));
    // Filling and selecting by the program is no user click.
    const QSignalBlocker blocker(listBox);
    listBox->clear();
    listBox->addItems(Core.listRows(ranking));
    if (listBox->count() > 0) listBox->setCurrentRow(0);
    listBox->viewport()->update();
}

void TForm1::UpdateLists()
{
    for (SearchPanel& panel : m_panels)
        UpdateList(panel.ranking, panel.list, panel.edit, panel.oldStr);
    ShowDistance();
}

void TForm1::EditNameChange(QObject*)
{
    UpdateLists();
}

void TForm1::EditKeyPres(QObject*, QChar& key)
{
    if (key.unicode() == 13) UpdateLists();
}

void TForm1::ListBoxClick(QObject*)
{
    ShowDistance();
}

void TForm1::SpeedButton1Click(QObject* sender)
{
    ColoredPanel::PopupUnderControl(PopupMenu1, qobject_cast<QWidget*>(sender));
}

void TForm1::X1Click(QObject* sender)
{
    if (auto* item = qobject_cast<QAction*>(sender)) FracDigits = item->data().toInt();
    ShowDistance();
}

void TForm1::ShowDistance()
{
    if (ListBox1->count() == 0 || ListBox2->count() == 0) return;
    const int i = firstSelectedRow(ListBox1);
    const int j = firstSelectedRow(ListBox2);
    if (i < 0 || j < 0) {
        Edit1->setText(QString());
        return;
    }
    Edit1->setText(Core.distanceText(ALevDists[size_t(i)].Index, BLevDists[size_t(j)].Index, FracDigits));
}
