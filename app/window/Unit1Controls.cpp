// TForm1's controls: how the window is built and wired to its handlers.

#include "Unit1.h"

#include "AnchorLayout.h"
#include "Application.h"

#include <QAccessibleWidget>
#include <QActionGroup>
#include <QApplication>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFrame>
#include <QItemSelectionModel>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QShortcut>
#include <QStyledItemDelegate>
#include <QToolButton>

#include <cstdlib>
#include <memory>

namespace {

const QKeySequence kPrecisionMenuKeys(Qt::CTRL | Qt::Key_D);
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

} // namespace

QList<QKeySequence> TForm1::takeReadingKeys()
{
    // Pause is the key layout switchers use to retype a word in the other layout; many laptops have
    // none, so Ctrl+Shift+L does the same.
    return {QKeySequence(Qt::Key_Pause), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_L)};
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
    createSearchSide(1, QStringLiteral("Наименование или ID первого объекта"),
                     QStringLiteral("Результаты: первый объект"), Label3, EditName1, ListBox1);
    createSearchSide(2, QStringLiteral("Наименование или ID второго объекта"),
                     QStringLiteral("Результаты: второй объект"), Label4, EditName2, ListBox2);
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

void TForm1::createSearchSide(int number, const QString& caption, const QString& resultsName, QLabel*& label,
                              QLineEdit*& edit, QListWidget*& list)
{
    QFrame* panel = number == 1 ? Panel1 : Panel2;
    // The designer's names: Label3 and Label4 for the captions, the rest numbered by panel.
    label = new QLabel(caption, panel);
    label->setObjectName(QStringLiteral("Label%1").arg(number + 2));
    label->setGeometry(9, 13, 198, 13);
    edit = new QLineEdit(panel);
    edit->setObjectName(QStringLiteral("EditName%1").arg(number));
    edit->setGeometry(9, 37, 380, 21);
    list = new SingleSelectionList(panel);
    list->setObjectName(QStringLiteral("ListBox%1").arg(number));
    label->setBuddy(edit);
    list->setAccessibleName(resultsName);
    list->setGeometry(9, 64, 380, 279);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setUniformItemSizes(true);
    list->setItemDelegate(new FixedRowDelegate(list));
    list->viewport()->installEventFilter(this);
    auto* anchors = new AnchorLayout(panel, QSize(398, 351));
    anchors->add(label, AnchorLayout::Left | AnchorLayout::Top);
    anchors->add(edit, AnchorLayout::Left | AnchorLayout::Top | AnchorLayout::Right);
    anchors->add(list, AnchorLayout::Left | AnchorLayout::Top | AnchorLayout::Right | AnchorLayout::Bottom);
    SearchPanel& side = m_panels[number - 1];
    side.edit = edit;
    side.list = list;
    side.hint = createReadingHint(panel, QStringLiteral("ReadingHint%1").arg(number));
}

// The hint sits on the caption's line, right of it, so no designed control moves; it is empty while
// the typed text is what the list shows.
QLabel* TForm1::createReadingHint(QFrame* panel, const QString& name)
{
    auto* hint = new QLabel(panel);
    hint->setObjectName(name);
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
    for (SearchPanel& panel : m_panels) {
        QLineEdit* edit = panel.edit;
        QListWidget* list = panel.list;
        boundUndoHistory(edit);
        connect(edit, &QLineEdit::textChanged, this, guarded([this, edit] { EditNameChange(edit); }));
        connect(edit, &QLineEdit::returnPressed, this, guarded([this, edit] {
                    QChar key(13);
                    EditKeyPres(edit, key);
                }));
        connect(list, &QListWidget::itemSelectionChanged, this,
                guarded([this, list] { ListBoxClick(list); }));
        // A click on the row already selected changes no selection, so it is told here.
        connect(list, &QListWidget::clicked, this, guarded([this, &panel] {
                    if (panel.list->currentRow() == panel.pressRow) ListBoxClick(panel.list);
                }));
    }
    connect(SpeedButton1, &QToolButton::clicked, this, guarded([this] { SpeedButton1Click(SpeedButton1); }));
    // The precision menu from the keyboard: the button takes no focus, so it has a key of its own.
    auto* menuKey = new QShortcut(kPrecisionMenuKeys, this);
    connect(menuKey, &QShortcut::activated, this, guarded([this] { SpeedButton1Click(SpeedButton1); }));
    for (const QKeySequence& keys : takeReadingKeys()) {
        auto* takeKey = new QShortcut(keys, this);
        connect(takeKey, &QShortcut::activated, this, guarded([this] { TakeReading(); }));
    }
}
