/*
 * Shows the event log as a list and lets the user open or delete an event. SetFolder stores the
 * folder in the model and calls Reload, which reads the log, hands the events to the model and
 * ends in Watch. A change seen by the watcher calls Reload again, so lines appended elsewhere
 * reach the list the same way. The model owns the events; pointers from EventAt and Selected hold
 * only until the next SetEvents.
 */
#include "event_list_dlg.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "event_log.h"
#include "message_box.h"

namespace {

QString Local(const std::string& path) { return QString::fromStdString(path); }

// A file already gone counts as removed, so a missing clip does not keep the picture from being
// deleted.
bool RemoveFile(const std::string& path, std::string& error)
{
    if (::unlink(path.c_str()) == 0 || errno == ENOENT)
        return true;
    error = path + ": " + std::strerror(errno);
    return false;
}

}  // namespace

QString EventRowText(const EventRecord& e)
{
    const QDateTime start = QDateTime::fromMSecsSinceEpoch(e.startMs);
    // An end before the start counts as length 0. A length of 12340 ms is shown as 12.3.
    const double seconds = std::max<int64_t>(e.endMs - e.startMs, 0) / 1000.0;
    return QStringLiteral("%1\n長さ %2 秒   最大 %3 個")
        .arg(start.toString(QStringLiteral("yyyy/MM/dd  HH:mm:ss")))
        .arg(seconds, 0, 'f', 1)
        .arg(e.peakObjects);
}

// Thumbnails are inserted at QCache's default cost of 1, so the limit is 400 pictures.
EventListModel::EventListModel(QObject* parent) : QAbstractListModel(parent), m_thumbnails(400) {}

void EventListModel::SetEvents(const std::string& folder, std::vector<EventRecord> events)
{
    beginResetModel();
    // Reload passes the same folder again when the log changes; keeping the cache then spares
    // decoding the pictures anew.
    if (folder != m_folder)
        m_thumbnails.clear();
    m_folder = folder;
    // The log is in file order, so walking it backwards puts the last appended event in row 0.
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
    // Events without a picture share one path, the folder with an empty name, and so one black
    // cache entry.
    const QString path = Local(PathInFolder(m_folder, e.picture));
    if (QPixmap* cached = m_thumbnails.object(path))
        return *cached;
    QPixmap thumb(kThumbWidth, kThumbHeight);
    thumb.fill(Qt::black);
    if (!e.picture.empty()) {
        QImageReader reader(path);
        const QSize size = reader.size();
        // Set before the read so that the decoder can scale while decoding: 1920x1080 fits into
        // 96x72 as 96x54.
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
        return Local(e->clip);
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
    // In a dialog Enter would press an auto-default button; here it is left to the list, whose
    // activated signal opens the clip.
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

    m_urlOpener = [](const QUrl& url) { QDesktopServices::openUrl(url); };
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
    // Empties the list first, so no selection from the old folder is carried into Reload, which
    // takes the folder from the model.
    m_model->SetEvents(folder, {});
    Reload();
}

// Paths are registered afresh after each read because QFileSystemWatcher drops a file that was
// renamed over, as a removal does to the log. The isEmpty checks avoid Qt's warning about an empty
// list.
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
    // The clip name is copied before SetEvents frees the event. It, and not the row, finds the
    // selection again: one new event moves row 3 to row 4.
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
    // The path is made absolute for the file URL, since the folder may be relative or empty.
    if (const EventRecord* e = Selected())
        m_urlOpener(QUrl::fromLocalFile(QFileInfo(Local(PathInFolder(m_model->Folder(), e->clip))).absoluteFilePath()));
}

void CEventListDlg::OnOpenFolder()
{
    const std::string& folder = m_model->Folder();
    m_urlOpener(QUrl::fromLocalFile(QFileInfo(Local(folder.empty() ? "." : folder)).absoluteFilePath()));
}

void CEventListDlg::OnDelete()
{
    const EventRecord* e = Selected();
    if (!e)
        return;
    // A copy, since the question runs the event loop, in which the watcher may call Reload and
    // replace the events.
    const EventRecord event = *e;
    const auto answer = QMessageBox::question(this, QStringLiteral("Suvane"),
                                              QString::fromUtf8(kEventDeleteQuestion) + "\n" + Local(event.clip),
                                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return;
    const std::string& folder = m_model->Folder();
    std::string error;
    // The line first: a file left behind is better than a line whose files are gone.
    bool ok = RemoveEventFromLog(EventLogPath(folder), event.clip, error);
    // Each step runs only if the one before it succeeded, so error describes the first failure.
    ok = ok && RemoveFile(PathInFolder(folder, event.clip), error);
    ok = ok && (event.picture.empty() || RemoveFile(PathInFolder(folder, event.picture), error));
    // Also after a failure, as the line may be gone already.
    Reload();
    if (!ok)
        ShowMessage(this, QString::fromUtf8(kEventDeleteFailed) + "\n" + QString::fromStdString(error));
}
