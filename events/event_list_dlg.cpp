#include "event_list_dlg.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDesktopServices>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QListView>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QVBoxLayout>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "clip_storage.h"
#include "event_log.h"
#include "message_box.h"

namespace {

QString Local(const std::string& path) { return QString::fromStdString(path); }

bool RemoveFile(const std::string& folder, const std::string& name, std::string& error)
{
    const std::string path = PathInFolder(folder, name);
    if (::unlink(path.c_str()) == 0 || errno == ENOENT)
        return true;
    error = DisplayFileName(path).toStdString() + ": " + std::strerror(errno);
    return false;
}

// The clip names of suvane-replay's --clips ("00-00-03-082.avi", footage time).
bool IsReplayClipName(std::string_view name)
{
    constexpr std::string_view kShape = "dd-dd-dd-ddd";
    if (name.size() != kShape.size() + 4)
        return false;
    for (size_t i = 0; i < kShape.size(); ++i)
        if (kShape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(name[i])) : name[i] != '-')
            return false;
    return name.substr(kShape.size()) == ".avi" || name.substr(kShape.size()) == ".mkv";
}

// Characters that would hide or reorder what a name shows: controls, bidirectional marks and
// overrides, zero-width and other format characters, line and paragraph separators.
bool IsHiddenCharacter(char32_t c)
{
    switch (QChar::category(c)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Other_Surrogate:
    case QChar::Other_NotAssigned:
    case QChar::Other_PrivateUse:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    default:
        return false;
    }
}

// The length of the UTF-8 sequence at text[i] and its code point; 0 for a byte that starts none.
size_t DecodeUtf8(std::string_view text, size_t i, char32_t& c)
{
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char b = byte(i);
    size_t length = 0;
    if (b < 0x80) {
        c = b;
        return 1;
    }
    if (b >= 0xC2 && b <= 0xDF) {
        length = 2;
        c = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        length = 3;
        c = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        length = 4;
        c = b & 0x07;
    } else {
        return 0;
    }
    if (i + length > text.size())
        return 0;
    for (size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
        c = (c << 6) | (byte(i + k) & 0x3F);
    }
    const char32_t least = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return 0;
    return length;
}

QString Hex(uint value, int digits) { return QString::number(value, 16).toUpper().rightJustified(digits, QChar('0')); }

}  // namespace

QString DisplayFileName(std::string_view name)
{
    QString shown;
    for (size_t i = 0; i < name.size();) {
        char32_t c = 0;
        const size_t length = DecodeUtf8(name, i, c);
        if (length == 0) {
            shown += QStringLiteral("\\x") + Hex(static_cast<unsigned char>(name[i]), 2);
            ++i;
            continue;
        }
        if (c == U'\\')
            shown += QStringLiteral("\\\\");
        else if (IsHiddenCharacter(c))
            shown += QStringLiteral("\\u") + Hex(c, 4);
        else
            shown += QString::fromUcs4(&c, 1);
        i += length;
    }
    return shown;
}

bool IsOwnClipName(std::string_view name) { return IsAutomaticClipName(name) || IsReplayClipName(name); }

bool IsOwnPictureName(std::string_view name)
{
    constexpr std::string_view kJpg = ".jpg";
    if (name.size() <= kJpg.size() || name.substr(name.size() - kJpg.size()) != kJpg)
        return false;
    return IsOwnClipName(std::string(name.substr(0, name.size() - kJpg.size())) + ".avi");
}

QString EventRowText(const EventRecord& e)
{
    const QDateTime start = QDateTime::fromMSecsSinceEpoch(e.startMs);
    const double seconds = ClipLengthMs(e) / 1000.0;   // the clip plays this long, pre-capture included
    return QStringLiteral("%1\n長さ %2 秒   最大 %3 個")
        .arg(start.toString(QStringLiteral("yyyy/MM/dd  HH:mm:ss")))
        .arg(seconds, 0, 'f', 1)
        .arg(e.peakObjects);
}

EventListModel::EventListModel(QObject* parent) : QAbstractListModel(parent), m_thumbnails(400) {}

void EventListModel::SetEvents(const std::string& folder, std::vector<EventRecord> events)
{
    beginResetModel();
    if (folder != m_folder)
        m_thumbnails.clear();
    m_folder = folder;
    m_events.assign(std::make_move_iterator(events.rbegin()), std::make_move_iterator(events.rend()));
    endResetModel();
}

const EventRecord* EventListModel::EventAt(int row) const
{
    return row >= 0 && static_cast<size_t>(row) < m_events.size() ? &m_events[static_cast<size_t>(row)] : nullptr;
}

int EventListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_events.size());
}

QPixmap EventListModel::Thumbnail(const EventRecord& e) const
{
    const QString path = Local(PathInFolder(m_folder, e.picture));
    if (QPixmap* cached = m_thumbnails.object(path))
        return *cached;
    QPixmap thumb(kThumbWidth, kThumbHeight);
    thumb.fill(Qt::black);
    if (!e.picture.empty()) {
        QImageReader reader(path);
        const QSize size = reader.size();
        if (size.isValid())
            reader.setScaledSize(size.scaled(kThumbWidth, kThumbHeight, Qt::KeepAspectRatio));
        const QImage image = reader.read();
        if (!image.isNull())
            thumb = QPixmap::fromImage(image);
    }
    m_thumbnails.insert(path, new QPixmap(thumb));
    return thumb;
}

QVariant EventListModel::data(const QModelIndex& index, int role) const
{
    const EventRecord* e = EventAt(index.row());
    if (!e || index.column() != 0)
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return EventRowText(*e);
    case Qt::DecorationRole:
        return Thumbnail(*e);
    case Qt::ToolTipRole:
        return DisplayFileName(e->clip);
    default:
        return {};
    }
}

CEventListDlg::CEventListDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QString::fromUtf8(kEventListCaption));
    setModal(false);
    m_model = new EventListModel(this);
    m_list = new QListView(this);
    m_list->setObjectName(QStringLiteral("events"));
    m_list->setModel(m_model);
    // Every row has the same height, so the view never measures ten thousand rows.
    m_list->setUniformItemSizes(true);
    m_list->setIconSize(QSize(EventListModel::kThumbWidth, EventListModel::kThumbHeight));
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_count = new QLabel(this);
    m_open = new QPushButton(QStringLiteral("再生(&P)"), this);
    m_open->setObjectName(QStringLiteral("open"));
    auto* folder = new QPushButton(QStringLiteral("フォルダを開く(&F)"), this);
    folder->setObjectName(QStringLiteral("folder"));
    m_delete = new QPushButton(QStringLiteral("削除(&D)"), this);
    m_delete->setObjectName(QStringLiteral("delete"));
    auto* close = new QPushButton(QStringLiteral("閉じる"), this);
    close->setObjectName(QStringLiteral("close"));
    for (QPushButton* b : {m_open, folder, m_delete, close})
        b->setAutoDefault(false);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_open);
    buttons->addWidget(folder);
    buttons->addWidget(m_delete);
    buttons->addStretch();
    buttons->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_count);
    layout->addWidget(m_list, 1);
    layout->addLayout(buttons);
    resize(380, 480);

    connect(m_list, &QListView::activated, this, [this] { OnOpenClip(); });
    connect(m_open, &QPushButton::clicked, this, [this] { OnOpenClip(); });
    connect(folder, &QPushButton::clicked, this, [this] { OnOpenFolder(); });
    connect(m_delete, &QPushButton::clicked, this, [this] { OnDelete(); });
    connect(close, &QPushButton::clicked, this, [this] { hide(); });
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, [this] { Reload(); });
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, [this] { Reload(); });
}

void CEventListDlg::SetFolder(const std::string& folder)
{
    m_model->SetEvents(folder, {});
    Reload();
}

void CEventListDlg::Watch()
{
    if (!m_watcher.files().isEmpty())
        m_watcher.removePaths(m_watcher.files());
    if (!m_watcher.directories().isEmpty())
        m_watcher.removePaths(m_watcher.directories());
    const std::string& folder = m_model->Folder();
    // The folder tells of a log that is created or renamed over; the file of every append.
    m_watcher.addPath(Local(folder.empty() ? "." : folder));
    const QString log = Local(EventLogPath(folder));
    if (QFileInfo::exists(log))
        m_watcher.addPath(log);
}

void CEventListDlg::Reload()
{
    const EventRecord* selected = Selected();
    const std::string selectedClip = selected ? selected->clip : std::string();
    const std::string folder = m_model->Folder();
    m_model->SetEvents(folder, ReadEventLog(EventLogPath(folder)));
    for (int row = 0; !selectedClip.empty() && row < m_model->rowCount(); ++row) {
        if (m_model->EventAt(row)->clip == selectedClip) {
            m_list->setCurrentIndex(m_model->index(row));
            break;
        }
    }
    m_count->setText(QStringLiteral("%1 件のイベント").arg(m_model->rowCount()));
    Watch();
}

const EventRecord* CEventListDlg::Selected() const
{
    const QModelIndex current = m_list->currentIndex();
    return current.isValid() ? m_model->EventAt(current.row()) : nullptr;
}

void CEventListDlg::OnOpenClip()
{
    const EventRecord* e = Selected();
    if (!e)
        return;
    const std::string path = PathInFolder(m_model->Folder(), e->clip);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        ShowMessage(this, QString::fromUtf8(kEventClipMissing) + "\n" + DisplayFileName(e->clip));
        return;
    }
    const QString name = DisplayFileName(e->clip);
    Open(QUrl::fromLocalFile(QFileInfo(Local(path)).absoluteFilePath()),
         QString::fromUtf8(kEventNoPlayer) + "\n" + name);
}

void CEventListDlg::OnOpenFolder()
{
    const std::string& folder = m_model->Folder();
    const QString path = QFileInfo(Local(folder.empty() ? "." : folder)).absoluteFilePath();
    Open(QUrl::fromLocalFile(path), QString::fromUtf8(kEventNoFileManager) + "\n" + DisplayFileName(path.toStdString()));
}

void CEventListDlg::Open(const QUrl& url, const QString& failure)
{
    if (m_urlOpener) {
        m_urlOpener(url);
        return;
    }
    // xdg-open says whether the desktop had something to open the file with. It may wait for the
    // player, so it outlives the window (a player it started outlives the program).
    auto* process = new QProcess(QCoreApplication::instance());
    process->setObjectName(QString::fromUtf8(kEventOpenerName));
    QPointer<CEventListDlg> self(this);
    const auto failed = [self, failure] {
        if (self)
            OpenMessage(self, failure);
    };
    QObject::connect(process, &QProcess::finished, process, [process, failed](int code, QProcess::ExitStatus status) {
        if (status != QProcess::NormalExit || code != 0)
            failed();
        process->deleteLater();
    });
    QObject::connect(process, &QProcess::errorOccurred, process, [process, url, failed](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        // No xdg-open: what Qt knows of the desktop is the last resort.
        if (!QDesktopServices::openUrl(url))
            failed();
        process->deleteLater();
    });
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    process->start(QStringLiteral("xdg-open"), {url.toString(QUrl::FullyEncoded)});
}

void CEventListDlg::OnDelete()
{
    const EventRecord* e = Selected();
    if (!e)
        return;
    const EventRecord event = *e;
    // Only the program's own clip and picture names are deleted: a line naming any other file of
    // the folder loses its line, never that file.
    const bool ownClip = IsOwnClipName(event.clip);
    const bool ownPicture = !event.picture.empty() && IsOwnPictureName(event.picture);
    QString text = QString::fromUtf8(kEventDeleteQuestion) + "\n" + DisplayFileName(event.clip);
    QStringList kept;
    if (!ownClip)
        kept << DisplayFileName(event.clip);
    if (!event.picture.empty() && !ownPicture)
        kept << DisplayFileName(event.picture);
    if (!kept.isEmpty())
        text += "\n\n" + QString::fromUtf8(kEventDeleteKeepsForeign) + "\n" + kept.join('\n');
    QMessageBox box(QMessageBox::Question, QStringLiteral("Suvane"), text, QMessageBox::Yes | QMessageBox::No, this);
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::No);
    if (box.exec() != QMessageBox::Yes)
        return;
    const std::string& folder = m_model->Folder();
    std::string error;
    // The line first: a file left behind is better than a line whose files are gone.
    bool ok = RemoveEventFromLog(EventLogPath(folder), event.clip, error);
    ok = ok && (!ownClip || RemoveFile(folder, event.clip, error));
    ok = ok && (!ownPicture || RemoveFile(folder, event.picture, error));
    Reload();
    if (!ok)
        ShowMessage(this, QString::fromUtf8(kEventDeleteFailed) + "\n" + QString::fromStdString(error));
}
