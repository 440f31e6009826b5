/*
 * Offers the ways to begin and passes each chosen path, whether sample, picked or dropped, through
 * tryPlace to the m_choose callback. A refused file leaves the dialog open with the reason, a
 * plain success accepts it, and a success with a note swaps the choice buttons for Continue.
 * m_placed is set on the first success and blocks further placing. Escape on the note still
 * rejects the dialog, so placed() rather than the dialog's result tells whether data was placed.
 */
#include "FirstStartDialog.h"

#include "DataTexts.h"
#include "DroppedFile.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// A folder under the home folder as the user knows it: "~/.local/share/kolvane/".
QString shortPath(const QString& dir)
{
    // The added slash keeps a sibling from matching: with home "/home/u", "/home/u/x/" becomes
    // "~/x/" but "/home/u2/x/" stays whole.
    const QString home = QDir::homePath() + QLatin1Char('/');
    return dir.startsWith(home) ? QLatin1String("~/") + dir.mid(home.size()) : QDir::toNativeSeparators(dir);
}

} // namespace

FirstStartDialog::FirstStartDialog(const QString& dataDir, const QString& sample, Choose choose,
                                   QWidget* parent)
    : QDialog(parent), m_choose(std::move(choose))
{
    setObjectName(QStringLiteral("FirstStartDialog"));
    setWindowTitle(QStringLiteral("Поиск объектов: данные"));
    setAcceptDrops(true);
    pickFile = [this] {
        return QFileDialog::getOpenFileName(this, QStringLiteral("Файл данных"), QDir::homePath(),
                                            QStringLiteral("Файлы CSV (*.csv *.CSV);;Все файлы (*)"));
    };

    // The label shows rich text, so the path is escaped; a "&" or "<" in a folder's name would
    // otherwise be read as markup.
    auto* intro = new QLabel(
        QStringLiteral("<b>Данных пока нет.</b><br>Программа ищет их в папке «%1»: список пар Vardel.csv "
                       "или преобразованный файл FormatedVardel.csv. Выберите, с чего начать. Выбранный "
                       "файл только читается; в папке данных появится ссылка на него, и при следующих "
                       "запусках он откроется сразу.")
            .arg(shortPath(dataDir).toHtmlEscaped()),
        this);
    intro->setWordWrap(true);
    intro->setObjectName(QStringLiteral("intro"));

    m_sample = new QPushButton(QStringLiteral("Открыть пример: 150 городов мира"), this);
    m_sample->setObjectName(QStringLiteral("sampleButton"));
    m_sample->setVisible(!sample.isEmpty());
    m_pick = new QPushButton(QStringLiteral("Выбрать файл CSV…"), this);
    m_pick->setObjectName(QStringLiteral("pickButton"));
    m_leave = new QPushButton(QStringLiteral("Открыть пустое окно"), this);
    m_leave->setObjectName(QStringLiteral("leaveButton"));
    m_continue = new QPushButton(QStringLiteral("Продолжить"), this);
    m_continue->setObjectName(QStringLiteral("continueButton"));
    m_continue->hide();

    m_message = new QLabel(this);
    m_message->setObjectName(QStringLiteral("message"));
    m_message->setWordWrap(true);
    m_message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_message->hide();

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(intro);
    layout->addSpacing(6);
    for (QWidget* w :
         {static_cast<QWidget*>(m_sample), static_cast<QWidget*>(m_pick), static_cast<QWidget*>(m_leave),
          static_cast<QWidget*>(m_message), static_cast<QWidget*>(m_continue)})
        layout->addWidget(w);
    // Wrapped texts of one width, and a dialog that follows them as the message comes and goes.
    for (QLabel* label : {intro, m_message})
        label->setFixedWidth(460);
    // The layout now holds the dialog at its size hint, so the user cannot resize it either.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    (sample.isEmpty() ? m_pick : m_sample)->setDefault(true);

    // sample is captured by value, because the constructor's reference may be gone by the time of
    // the click.
    connect(m_sample, &QPushButton::clicked, this, [this, sample] { tryPlace(sample); });
    // pickFile is looked up at the click, so a replacement set after construction is the one used.
    connect(m_pick, &QPushButton::clicked, this, [this] { tryPlace(pickFile()); });
    connect(m_leave, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_continue, &QPushButton::clicked, this, &QDialog::accept);
}

void FirstStartDialog::tryPlace(const QString& path)
{
    if (path.isEmpty() || m_placed) return; // the file dialog was cancelled
    const DataFolder::Placed placed = m_choose(path);
    m_message->show();
    if (!placed.ok) {
        // The red stays on the label until a later success clears the style, so a note after a
        // failed try is not red.
        m_message->setStyleSheet(QStringLiteral("color: #b00020;"));
        m_message->setText(DataTexts::problemText(placed.problem));
        return;
    }
    // Set before the note is shown, so a drop made while the user reads it cannot place a second
    // file.
    m_placed = true;
    const QString note = DataTexts::placedNote(placed);
    if (note.isEmpty()) {
        accept();
        return;
    }
    // What was done differently from a plain link is said here, before the data opens.
    m_message->setStyleSheet(QString());
    m_message->setText(note);
    for (QPushButton* b : {m_sample, m_pick, m_leave})
        b->hide();
    // The former default button is hidden by now, so Continue takes over both default and focus,
    // and Enter closes the dialog.
    m_continue->show();
    m_continue->setDefault(true);
    m_continue->setFocus();
}

void FirstStartDialog::dragEnterEvent(QDragEnterEvent* event)
{
    if (!m_placed && !droppedFile(event->mimeData()).isEmpty()) event->acceptProposedAction();
}

void FirstStartDialog::dropEvent(QDropEvent* event)
{
    const QString path = droppedFile(event->mimeData());
    if (path.isEmpty()) return;
    // The drop counts as taken even if tryPlace then refuses the file; the refusal appears in the
    // dialog.
    event->acceptProposedAction();
    tryPlace(path);
}
