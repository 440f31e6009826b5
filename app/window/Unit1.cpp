#include "Unit1.h"

#include "AnchorLayout.h"
#include "Application.h"
#include "ColoredPanel.h"
#include "DataStart.h"
#include "LoadProgressWindow.h"
#include "platform/X11SizeHints.h"

#include <QAccessibleWidget>
#include <QActionGroup>
#include <QApplication>
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEvent>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFrame>
#include <QItemSelectionModel>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QScopeGuard>
#include <QShortcut>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolButton>

#include <cstdlib>
#include <memory>
#include <optional>

TForm1* Form1 = nullptr;

namespace {

constexpr QSize kClientSize(796, 394);
// The smallest outer size, frame included.
constexpr QSize kMinOuterSize(700, 353);
// A Windows frame (8 pixels each side, a caption of 31): the frame assumed until the window system
// reports its own.
constexpr QSize kDefaultFrame(16, 39);
constexpr int kPanelBottomGap = 43;
const QKeySequence kPrecisionMenuKeys(Qt::CTRL | Qt::Key_D);
// Pause is the key layout switchers use to retype a word in the other layout; many laptops have none,
// so Ctrl+Shift+L does the same.
const QKeySequence kTakeReadingKeys[] = {QKeySequence(Qt::Key_Pause),
                                         QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_L)};
constexpr int kListRowHeight = 13;

// Rows of a fixed height, as the list boxes are designed.
class FixedRowDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        return QSize(QStyledItemDelegate::sizeHint(option, index).width(), kListRowHeight);
    }
};

// The layout is designed for Tahoma. Where the system lacks it, a Tahoma that ships with Debian's
// Wine fonts is registered for this process, so the texts keep their designed widths.
QFont tahoma(int pixelHeight)
{
    [[maybe_unused]] static const bool registered = [] {
        if (QFontDatabase::families().contains(QStringLiteral("Tahoma"))) return true;
        for (const char* path :
             {"/usr/share/wine/fonts/tahoma.ttf", "/usr/share/fonts/truetype/wine/tahoma.ttf"})
            if (QFileInfo::exists(QString::fromLatin1(path)) &&
                QFontDatabase::addApplicationFont(QString::fromLatin1(path)) >= 0)
                return true;
        return false;
    }();
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(pixelHeight);
    return font;
}

// The program's icon: two points and the distance between them.
QIcon programIcon()
{
    QPixmap pm(32, 32);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0x30, 0x60, 0xa0), 2, Qt::DashLine));
    p.drawLine(7, 25, 25, 7);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xc0, 0x30, 0x30));
    p.drawEllipse(QPointF(7, 25), 5, 5);
    p.setBrush(QColor(0x20, 0x80, 0x40));
    p.drawEllipse(QPointF(25, 7), 5, 5);
    return QIcon(pm);
}

// A panel whose caption is painted on it, not a label, so that screen readers, which cannot tell
// the list box covers it, do not read it out.
class CaptionedPanel : public QFrame
{
public:
    CaptionedPanel(const QString& caption, QWidget* parent) : QFrame(parent), m_caption(caption) {}

protected:
    void paintEvent(QPaintEvent* event) override
    {
        QFrame::paintEvent(event);
        QPainter p(this);
        p.drawText(rect(), Qt::AlignCenter, m_caption);
    }

private:
    QString m_caption;
};

// Screen readers announce a top-level window by its title only when its role is a window, and read
// a bordered frame as one more window; a plain QWidget or QFrame would be either. So the main window
// is a window to them, and the panels mere groups of controls.
QAccessibleInterface* windowParts(const QString&, QObject* object)
{
    if (!object || !object->isWidgetType()) return nullptr;
    auto* widget = static_cast<QWidget*>(object);
    if (widget->isWindow() && object->objectName() == QLatin1String("Form1"))
        return new QAccessibleWidget(widget, QAccessible::Window);
    if (dynamic_cast<CaptionedPanel*>(widget)) return new QAccessibleWidget(widget, QAccessible::Pane);
    return nullptr;
}

QFrame* makePanel(QWidget* parent, const char* name, QRect geometry)
{
    auto* panel = new CaptionedPanel(QLatin1String(name), parent);
    panel->setObjectName(QLatin1String(name));
    panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
    panel->setLineWidth(1);
    panel->setGeometry(geometry);
    return panel;
}

// Qt's own frames are not exception-safe, so an error never unwinds through them: each handler is
// run guarded where Qt calls it, and the error box shows what escapes it.
template <typename F> auto guarded(F handler)
{
    return [handler](auto&&...) { Application::runGuarded(handler); };
}

// A list whose one selected row the user can move but not remove, as a single-selection list box of
// the platform the program was designed for: Ctrl+click and Ctrl+Space on the selected row, and a
// click below the last row, which would clear the selection in Qt, leave it as it is.
class SingleSelectionList : public QListWidget
{
public:
    using QListWidget::QListWidget;

protected:
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                         const QEvent* event) const override
    {
        // Outside the rows nothing changes; on a row, a deselection selects it instead.
        if (!index.isValid()) return QItemSelectionModel::NoUpdate;
        const QItemSelectionModel::SelectionFlags flags = QListWidget::selectionCommand(index, event);
        if (flags & (QItemSelectionModel::Deselect | QItemSelectionModel::Toggle))
            return QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows;
        return flags;
    }
};

// A line edit keeps every change for undo, a pasted text one entry per character, and never lets
// any go: a long session of typing and pasting would grow without end. Once about kUndoBudget
// characters have changed, the history is started afresh (the text, cursor and selection stay).
constexpr qsizetype kUndoBudget = 20000;

void boundUndoHistory(QLineEdit* edit)
{
    auto changed = std::make_shared<qsizetype>(0);
    auto length = std::make_shared<qsizetype>(edit->text().size());
    QObject::connect(edit, &QLineEdit::textEdited, edit, [edit, changed, length](const QString& text) {
        *changed += std::abs(text.size() - *length) + 1;
        *length = text.size();
        if (*changed < kUndoBudget) return;
        *changed = 0;
        const int cursor = edit->cursorPosition();
        const int selectionStart = edit->selectionStart();
        const int selectionLength = int(edit->selectedText().size());
        const QSignalBlocker quiet(edit); // the same text: nothing to rank again
        edit->setText(text);              // clears the undo history
        if (selectionStart >= 0)
            edit->setSelection(cursor == selectionStart ? selectionStart + selectionLength : selectionStart,
                               cursor == selectionStart ? -selectionLength : selectionLength);
        else
            edit->setCursorPosition(cursor);
    });
}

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

void TForm1::buildControls()
{
    setObjectName(QStringLiteral("Form1"));
    [[maybe_unused]] static const bool accessible = (QAccessible::installFactory(windowParts), true);
    setWindowTitle(QStringLiteral("Поиск объектов"));
    // The program's icon for every window it opens (the progress of a long load, error boxes).
    const QIcon icon = programIcon();
    QApplication::setWindowIcon(icon);
    setWindowIcon(icon);
    setFont(tahoma(11));
    setAutoFillBackground(true);
    resize(kClientSize);
    setMinimumSize(minimumClientSize(QSize()));

    Panel1 = makePanel(this, "Panel1", QRect(0, 0, 398, 351));
    Panel2 = makePanel(this, "Panel2", QRect(398, 0, 398, 351));
    createSearchSide(Panel1, QStringLiteral("Наименование или ID первого объекта"), "Label3", "EditName1",
                     "ListBox1", Label3, EditName1, ListBox1);
    createSearchSide(Panel2, QStringLiteral("Наименование или ID второго объекта"), "Label4", "EditName2",
                     "ListBox2", Label4, EditName2, ListBox2);
    ReadingHint1 = createReadingHint(Panel1, "ReadingHint1");
    ReadingHint2 = createReadingHint(Panel2, "ReadingHint2");
    createDistanceRow();
    createPrecisionMenu();

    m_formAnchors = new AnchorLayout(this, kClientSize);
    // The panels follow the window in FormResize, which sets their whole geometry.
    m_formAnchors->add(Label1, AnchorLayout::Left | AnchorLayout::Bottom);
    m_formAnchors->add(Edit1, AnchorLayout::Left | AnchorLayout::Bottom);
    m_formAnchors->add(SpeedButton1, AnchorLayout::Left | AnchorLayout::Bottom);

    for (QWidget* w : {static_cast<QWidget*>(Panel1), static_cast<QWidget*>(Panel2)})
        w->setFocusPolicy(Qt::NoFocus);
    setTabOrder(EditName1, ListBox1);
    setTabOrder(ListBox1, EditName2);
    setTabOrder(EditName2, ListBox2);
    setTabOrder(ListBox2, Edit1);
    setAcceptDrops(true);
    connectHandlers();
}

void TForm1::createSearchSide(QFrame* panel, const QString& caption, const char* labelName,
                              const char* editName, const char* listName, QLabel*& label, QLineEdit*& edit,
                              QListWidget*& list)
{
    label = new QLabel(caption, panel);
    label->setObjectName(QLatin1String(labelName));
    label->setGeometry(9, 13, 198, 13);
    edit = new QLineEdit(panel);
    edit->setObjectName(QLatin1String(editName));
    edit->setGeometry(9, 37, 380, 21);
    list = new SingleSelectionList(panel);
    list->setObjectName(QLatin1String(listName));
    label->setBuddy(edit);
    list->setAccessibleName(panel == Panel1 ? QStringLiteral("Результаты: первый объект")
                                            : QStringLiteral("Результаты: второй объект"));
    list->setGeometry(9, 64, 380, 279);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setUniformItemSizes(true);
    list->setItemDelegate(new FixedRowDelegate(list));
    list->viewport()->installEventFilter(this);
    auto* anchors = new AnchorLayout(panel, QSize(398, 351));
    anchors->add(label, AnchorLayout::Left | AnchorLayout::Top);
    anchors->add(edit, AnchorLayout::Left | AnchorLayout::Top | AnchorLayout::Right);
    anchors->add(list, AnchorLayout::Left | AnchorLayout::Top | AnchorLayout::Right | AnchorLayout::Bottom);
}

// The hint sits on the caption's line, right of it, so no designed control moves; it is empty while
// the typed text is what the list shows.
QLabel* TForm1::createReadingHint(QFrame* panel, const char* name)
{
    auto* hint = new QLabel(panel);
    hint->setObjectName(QLatin1String(name));
    hint->setGeometry(209, 13, 180, 13);
    hint->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    QPalette palette = hint->palette();
    palette.setColor(QPalette::WindowText, QColor(0x80, 0x40, 0x00));
    hint->setPalette(palette);
    hint->hide();
    auto* anchors = new AnchorLayout(panel, QSize(398, 351));
    anchors->add(hint, AnchorLayout::Left | AnchorLayout::Top | AnchorLayout::Right);
    return hint;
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
    const QString keys = kTakeReadingKeys[0].toString(QKeySequence::NativeText) + QStringLiteral(", ") +
                         kTakeReadingKeys[1].toString(QKeySequence::NativeText);
    hint->setToolTip(QStringLiteral("%1 (%2: заменить текст)").arg(full, keys));
    hint->setAccessibleName(full);
    hint->show();
}

void TForm1::TakeReading()
{
    QLineEdit* edit = nullptr;
    const SearchReading* reading = nullptr;
    const QWidget* focus = QApplication::focusWidget();
    if (focus == EditName1 || focus == ListBox1) {
        edit = EditName1;
        reading = &AReading;
    } else if (focus == EditName2 || focus == ListBox2) {
        edit = EditName2;
        reading = &BReading;
    }
    if (!edit || reading->kind == ReadingKind::Typed ||
        edit->text() != (edit == EditName1 ? AOldStr : BOldStr))
        return;
    // Through the edit's own editing, so Ctrl+Z brings the typed text back.
    const QString text = reading->text;
    edit->setFocus();
    edit->selectAll();
    edit->insert(text);
}

void TForm1::createDistanceRow()
{
    Label1 = new QLabel(QStringLiteral("Расстояние (км)"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setFont(tahoma(16));
    Label1->setGeometry(13, 362, 117, 19);

    Edit1 = new QLineEdit(this);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Edit1->setFont(tahoma(16));
    Edit1->setReadOnly(true);
    Edit1->setGeometry(136, 359, 262, 27);
    Label1->setBuddy(Edit1);
    Edit1->setAccessibleName(Label1->text());

    SpeedButton1 = new QToolButton(this);
    SpeedButton1->setObjectName(QStringLiteral("SpeedButton1"));
    SpeedButton1->setText(QStringLiteral("..."));
    SpeedButton1->setToolTip(QStringLiteral("Опции"));
    SpeedButton1->setAccessibleName(SpeedButton1->toolTip());
    // The tooltip keeps its designed text; the key that opens the menu is named where screen readers
    // and "What's this?" look.
    const QString keyName = kPrecisionMenuKeys.toString(QKeySequence::NativeText);
    SpeedButton1->setAccessibleDescription(QStringLiteral("Опции (%1)").arg(keyName));
    SpeedButton1->setWhatsThis(QStringLiteral("Опции (%1)").arg(keyName));
    SpeedButton1->setFocusPolicy(Qt::NoFocus);
    SpeedButton1->setGeometry(424, 357, 29, 29);
}

void TForm1::createPrecisionMenu()
{
    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    N1 = PopupMenu1->addAction(QStringLiteral("Точность:"));
    N1->setObjectName(QStringLiteral("N1"));
    N1->setEnabled(false);
    auto* group = new QActionGroup(PopupMenu1);
    // Radio items that toggle themselves: choosing the checked one clears every mark.
    group->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
    auto addChoice = [&](const char* name, const QString& caption, int tag, bool checked) {
        QAction* a = PopupMenu1->addAction(caption);
        a->setObjectName(QLatin1String(name));
        a->setCheckable(true);
        a->setChecked(checked);
        a->setData(tag);
        group->addAction(a);
        connect(a, &QAction::triggered, this, guarded([this, a] { X1Click(a); }));
        return a;
    };
    X1 = addChoice("X1", QStringLiteral("X"), 0, true);
    Xx1 = addChoice("Xx1", QStringLiteral("X.x"), 1, false);
    Xxxx1 = addChoice("Xxxx1", QStringLiteral("X.xxx"), 3, false);
}

void TForm1::connectHandlers()
{
    for (QLineEdit* edit : {EditName1, EditName2}) {
        boundUndoHistory(edit);
        connect(edit, &QLineEdit::textChanged, this, guarded([this, edit] { EditNameChange(edit); }));
        connect(edit, &QLineEdit::returnPressed, this, guarded([this, edit] {
                    QChar key(13);
                    EditKeyPres(edit, key);
                }));
    }
    for (QListWidget* list : {ListBox1, ListBox2}) {
        connect(list, &QListWidget::itemSelectionChanged, this,
                guarded([this, list] { ListBoxClick(list); }));
        connect(list, &QListWidget::clicked, this, guarded([this, list] {
                    const int side = list == ListBox1 ? 0 : 1;
                    if (list->currentRow() == m_pressRow[side]) ListBoxClick(list);
                }));
    }
    connect(SpeedButton1, &QToolButton::clicked, this, guarded([this] { SpeedButton1Click(SpeedButton1); }));
    // The precision menu from the keyboard: the button takes no focus, so it has a key of its own.
    auto* menuKey = new QShortcut(kPrecisionMenuKeys, this);
    connect(menuKey, &QShortcut::activated, this, guarded([this] { SpeedButton1Click(SpeedButton1); }));
    for (const QKeySequence& keys : kTakeReadingKeys) {
        auto* takeKey = new QShortcut(keys, this);
        connect(takeKey, &QShortcut::activated, this, guarded([this] { TakeReading(); }));
    }
}

bool TForm1::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonPress) {
        if (watched == ListBox1->viewport())
            m_pressRow[0] = ListBox1->currentRow();
        else if (watched == ListBox2->viewport())
            m_pressRow[1] = ListBox2->currentRow();
    }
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
    // Qt sizes the window while showing it, after this event: the designed size in device pixels is
    // asked for once that is done.
    if (type == QEvent::Show && !m_shownOnce) {
        m_shownOnce = true;
        QTimer::singleShot(0, this, [this] {
            if (!fitNativeSize()) return;
            const QSize wanted = scaled(kClientSize, devicePixelRatioF());
            QSize now;
            if (platform::x11ClientSize(this, now) && now != wanted &&
                std::abs(now.width() - wanted.width()) <= 1 && std::abs(now.height() - wanted.height()) <= 1)
                platform::x11ResizeClient(this, wanted);
        });
    }
    return QWidget::event(event);
}

bool TForm1::fitNativeSize()
{
    // On X11 the sizes are told to the window manager in device pixels, where the designed sizes
    // times the scale are exact; Qt's own hints, in whole logical pixels and steps of the rounded
    // scale, would miss them by a pixel.
    QSize client;
    if (!platform::x11ClientSize(this, client)) return false;
    const qreal scale = devicePixelRatioF();
    QMargins extents;
    QSize frame;
    if (platform::x11FrameExtents(this, extents)) {
        frame = QSize(extents.left() + extents.right(), extents.top() + extents.bottom());
    } else {
        frame = frameGeometry().size() - geometry().size();
        if (frame.isNull() || frame.width() < 0 || frame.height() < 0) frame = kDefaultFrame;
        frame = scaled(frame, scale);
    }
    const QSize minClient = (scaled(kMinOuterSize, scale) - frame).expandedTo(QSize(1, 1));
    // Qt's own limit stays at or under the exact one, so it never overrides it.
    const QSize logical(int(minClient.width() / scale), int(minClient.height() / scale));
    if (minimumSize() != logical) setMinimumSize(logical);
    return platform::x11SetMinimumClientSize(this, minClient);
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
    const DataService::LoadPlan plan = Core.loadPlan();
    // A long load shows its progress, and may be cancelled, before the window opens.
    std::optional<LoadProgressWindow> progressWindow;
    if (plan.slow) progressWindow.emplace(plan.fileName);
    m_loadProgress = progressWindow ? progressWindow->progress() : LoadProgress();
    const auto forget = qScopeGuard([this] { m_loadProgress = nullptr; });
    LoadMatrix(plan.fileName, DataService::Separator, plan.formatted);
    FracDigits = 0;
}

namespace {

// The local file a drag carries, if it carries exactly one.
QString droppedFile(const QMimeData* mime)
{
    if (!mime || !mime->hasUrls() || mime->urls().size() != 1) return QString();
    return mime->urls().first().isLocalFile() ? mime->urls().first().toLocalFile() : QString();
}

} // namespace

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
        if (DataStart::openFile(Core, file)) reloadData();
    });
}

void TForm1::reloadData()
{
    // The rankings and lists belong to the data that goes; the typed texts stay and are ranked anew.
    for (QListWidget* list : {ListBox1, ListBox2}) {
        const QSignalBlocker blocker(list);
        list->clear();
    }
    ALevDists.clear();
    BLevDists.clear();
    AOldStr.clear();
    BOldStr.clear();
    Edit1->clear();
    const DataService::LoadPlan plan = Core.loadPlan();
    std::optional<LoadProgressWindow> progressWindow;
    if (plan.slow) progressWindow.emplace(plan.fileName);
    m_loadProgress = progressWindow ? progressWindow->progress() : LoadProgress();
    const auto forget = qScopeGuard([this] { m_loadProgress = nullptr; });
    try {
        LoadMatrix(plan.fileName, DataService::Separator, plan.formatted);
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
    const SearchReading reading = GetDists(oldStr, ranking);
    if (listBox == ListBox1)
        showReading(ReadingHint1, AReading, reading);
    else
        showReading(ReadingHint2, BReading, reading);
    // Filling and selecting by the program is no user click.
    const QSignalBlocker blocker(listBox);
    listBox->clear();
    listBox->addItems(Core.listRows(ranking));
    if (listBox->count() > 0) listBox->setCurrentRow(0);
    listBox->viewport()->update();
}

void TForm1::UpdateLists()
{
    UpdateList(ALevDists, ListBox1, EditName1, AOldStr);
    UpdateList(BLevDists, ListBox2, EditName2, BOldStr);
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
