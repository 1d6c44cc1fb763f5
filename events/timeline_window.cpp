/*
 * Shows the events of several recording folders on one day and plays the clip behind a clicked
 * mark. Each folder has a loader whose batches are queued to the window's thread, where Apply
 * hands them to the view; an epoch number tells the present loaders' batches from those of a
 * former set. Rebuild remakes the list, the view's rows and the loaders together, so that one
 * index means the same folder in all of them. A path watch, begun once each loader has delivered,
 * and a 2-second timer poke the loaders for more. The view's callbacks lead to the hover, the
 * player and the zoom slider.
 */
#include "timeline_window.h"

#include <QDateEdit>
#include <QDateTime>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QSplitter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "desktop_opener.h"
#include "event_list_dlg.h"
#include "event_log.h"
#include "message_box.h"
#include "profile_file.h"
#include "timeline_player.h"
#include "timeline_view.h"

namespace {

QString Local(const std::string& path) { return QString::fromUtf8(path.c_str()); }

// Rounds to the nearest minute by adding half a minute before the division: 90,000 ms gives 2
// minutes, 5,400,000 ms gives 1 hour 30 minutes. Under half a minute the division gives 0, which
// is shown as 1 so that a span never reads as nothing.
QString SpanText(int64_t ms)
{
    const int64_t minutes = (ms + 30'000) / 60'000;
    if (minutes < 60)
        return QStringLiteral("%1 分").arg(std::max<int64_t>(minutes, 1));
    if (minutes % 60 == 0)
        return QStringLiteral("%1 時間").arg(minutes / 60);
    return QStringLiteral("%1 時間 %2 分").arg(minutes / 60).arg(minutes % 60);
}

QString FolderName(const std::string& folder)
{
    // QFileInfo gives an empty name for a path that ends in a slash; the whole path is shown then,
    // so that the row still has a name.
    const QString name = QFileInfo(Local(folder)).fileName();
    return DisplayFileName((name.isEmpty() ? Local(folder) : name).toStdString());
}

}  // namespace

// The scale is logarithmic: each step narrows the span by the same factor, so the slider is as
// fine near the minimum as near the whole day. The share is 0 when the span is the day and 1 when
// it is kMinSpanMs. In a 24-hour day with a minimum of one minute, a span of about 38 minutes lies
// at step 500, because 38 is near the square root of 1440.
int TimelineWindow::ZoomStepOf(int64_t spanMs, int64_t dayMs)
{
    // With a day as short as the minimum span the divisor below would be log(1), which is 0. There
    // is nothing to zoom then, so the step is 0.
    if (dayMs <= TimelineView::kMinSpanMs)
        return 0;
    const double share = std::log(static_cast<double>(spanMs) / dayMs) /
                         std::log(static_cast<double>(TimelineView::kMinSpanMs) / dayMs);
    // A span outside the range from kMinSpanMs to the day would give a step beyond the slider's
    // ends; the clamp holds it there.
    return std::clamp(static_cast<int>(std::lround(share * kZoomSteps)), 0, kZoomSteps);
}

// The inverse of ZoomStepOf: the day times (minimum / day) to the power of the share, so step 0
// gives the day and kZoomSteps gives kMinSpanMs. Both directions round, so a span that goes
// through a step and back may differ a little.
int64_t TimelineWindow::SpanOfZoomStep(int step, int64_t dayMs)
{
    const double share = static_cast<double>(std::clamp(step, 0, kZoomSteps)) / kZoomSteps;
    return static_cast<int64_t>(std::llround(dayMs * std::pow(static_cast<double>(TimelineView::kMinSpanMs) / dayMs, share)));
}

// Builds the widgets first, then the callbacks, then the watch and the thumbnail loader, and calls
// Rebuild last because it uses all of them. The thumbnail cache holds at most 64 pictures, as each
// is inserted at the default cost of 1.
TimelineWindow::TimelineWindow(const ProfileFile* profile, const std::string& ownFolder, QWidget* parent)
    : QDialog(parent), m_profile(profile), m_ownKey(TimelineFolderKey(ownFolder)), m_thumbnails(64)
{
    setWindowTitle(QString::fromUtf8(kTimelineCaption));
    setObjectName(QStringLiteral("timelineWindow"));
    setWindowFlag(Qt::WindowMaximizeButtonHint, true);
    setSizeGripEnabled(true);

    m_date = new QDateEdit(QDate::currentDate(), this);
    m_date->setObjectName(QStringLiteral("date"));
    m_date->setCalendarPopup(true);
    m_date->setDisplayFormat(QStringLiteral("yyyy/MM/dd"));
    auto* today = new QPushButton(QStringLiteral("今日(&T)"), this);
    today->setObjectName(QStringLiteral("today"));
    m_zoomText = new QLabel(this);
    m_zoomText->setObjectName(QStringLiteral("zoomText"));
    m_zoom = new QSlider(Qt::Horizontal, this);
    m_zoom->setObjectName(QStringLiteral("zoom"));
    m_zoom->setRange(0, kZoomSteps);
    m_zoom->setPageStep(kZoomSteps / 10);
    m_zoom->setMinimumWidth(200);
    auto* top = new QHBoxLayout;
    auto* dateLabel = new QLabel(QStringLiteral("日付(&D):"), this);
    dateLabel->setBuddy(m_date);
    top->addWidget(dateLabel);
    top->addWidget(m_date);
    top->addWidget(today);
    top->addSpacing(24);
    top->addWidget(m_zoomText);
    top->addWidget(m_zoom, 1);

    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("folders"));
    auto* add = new QPushButton(QStringLiteral("フォルダを追加(&A)..."), this);
    add->setObjectName(QStringLiteral("addFolder"));
    m_remove = new QPushButton(QStringLiteral("フォルダを外す(&R)"), this);
    m_remove->setObjectName(QStringLiteral("removeFolder"));
    auto* folders = new QWidget(this);
    auto* foldersLayout = new QVBoxLayout(folders);
    foldersLayout->setContentsMargins(0, 0, 0, 0);
    foldersLayout->addWidget(new QLabel(QStringLiteral("カメラの記録フォルダ:"), folders));
    foldersLayout->addWidget(m_list, 1);
    foldersLayout->addWidget(add);
    foldersLayout->addWidget(m_remove);

    m_view = new TimelineView(this);
    m_player = new TimelinePlayer(this);
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("status"));
    m_status->setTextFormat(Qt::PlainText);
    m_pause = new QPushButton(QStringLiteral("一時停止(&S)"), this);
    m_pause->setObjectName(QStringLiteral("pause"));
    m_openPlayer = new QPushButton(QStringLiteral("プレーヤーで開く(&O)"), this);
    m_openPlayer->setObjectName(QStringLiteral("openPlayer"));
    auto* close = new QPushButton(QStringLiteral("閉じる"), this);
    close->setObjectName(QStringLiteral("close"));
    // Push buttons in a QDialog are auto-default: Enter pressed in the date field would click one
    // of them. This turns that off.
    for (QPushButton* b : {today, add, m_remove, m_pause, m_openPlayer, close})
        b->setAutoDefault(false);
    auto* playerBar = new QHBoxLayout;
    playerBar->addWidget(m_status, 1);
    playerBar->addWidget(m_pause);
    playerBar->addWidget(m_openPlayer);
    playerBar->addWidget(close);

    auto* right = new QWidget(this);
    auto* rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    rightLayout->addWidget(m_view);
    rightLayout->addWidget(m_player, 1);
    rightLayout->addLayout(playerBar);
    auto* splitter = new QSplitter(Qt::Horizontal, this);
    splitter->addWidget(folders);
    splitter->addWidget(right);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({200, 900});

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(splitter, 1);
    resize(1120, 640);

    // The hover: the event's picture and times beside the pointer.
    m_hover = new QFrame(this);
    m_hover->setObjectName(QStringLiteral("hover"));
    m_hover->setFrameShape(QFrame::Box);
    m_hover->setAutoFillBackground(true);
    m_hoverPicture = new QLabel(m_hover);
    m_hoverPicture->setObjectName(QStringLiteral("hoverPicture"));
    m_hoverPicture->setFixedSize(kHoverWidth, kHoverHeight);
    m_hoverPicture->setAlignment(Qt::AlignCenter);
    m_hoverText = new QLabel(m_hover);
    m_hoverText->setObjectName(QStringLiteral("hoverText"));
    m_hoverText->setTextFormat(Qt::PlainText);
    auto* hoverLayout = new QVBoxLayout(m_hover);
    hoverLayout->setContentsMargins(4, 4, 4, 4);
    hoverLayout->addWidget(m_hoverPicture);
    hoverLayout->addWidget(m_hoverText);
    m_hover->hide();

    // SetDay must come first, since DayStartMs then gives the start of the new day to the loaders.
    connect(m_date, &QDateEdit::dateChanged, this, [this](QDate d) {
        m_view->SetDay(d);
        // What is still to be read of that day comes before the rest.
        for (const auto& loader : m_loaders)
            loader->ReadBackTo(m_view->DayStartMs());
    });
    connect(today, &QPushButton::clicked, this, [this] { m_date->setDate(QDate::currentDate()); });
    // A move of the slider by the user changes the span around the middle of the present view.
    // When ShowZoom moves the slider the flag is set and nothing is sent back; otherwise the
    // view's exact span would be replaced by the rounded one of the step.
    connect(m_zoom, &QSlider::valueChanged, this, [this](int step) {
        if (m_zoomFromView)
            return;
        const int64_t day = m_view->DayEndMs() - m_view->DayStartMs();
        m_view->SetSpan(SpanOfZoomStep(step, day), m_view->ViewStartMs() + m_view->SpanMs() / 2);
    });
    m_view->SetViewChanged([this] { ShowZoom(); });
    m_view->SetHovered([this](int row, const TimelineMark* mark, QPoint global) { ShowHover(row, mark, global); });
    m_view->SetClicked([this](int row, const TimelineMark& mark, int64_t at) {
        m_hover->hide();
        PlayMark(row, mark, at);
    });
    m_player->SetStateChanged([this] { ShowPlayerState(); });
    connect(add, &QPushButton::clicked, this, [this] {
        const QString folder = m_chooser ? m_chooser()
                                         : QFileDialog::getExistingDirectory(this, QString::fromUtf8(kTimelineChooseFolder));
        if (!folder.isEmpty())
            AddFolder(folder.toStdString());
    });
    connect(m_remove, &QPushButton::clicked, this, [this] { RemoveFolder(m_list->currentRow()); });
    // Qt reports row -1 when no row is current, hence the range check before the index is used.
    // The running copy's own folder leaves the button disabled, in line with RemoveFolder, which
    // refuses it.
    connect(m_list, &QListWidget::currentRowChanged, this, [this](int row) {
        m_remove->setEnabled(row >= 0 && row < static_cast<int>(m_folders.size()) &&
                             TimelineFolderKey(m_folders[static_cast<size_t>(row)]) != m_ownKey);
    });
    connect(m_pause, &QPushButton::clicked, this, [this] { m_player->TogglePause(); });
    connect(m_openPlayer, &QPushButton::clicked, this, [this] { OpenInPlayer(); });
    connect(close, &QPushButton::clicked, this, [this] { hide(); });
    m_watch = std::make_unique<PathWatch>(this, QStringLiteral("timeline watch"), [this] { Reload(); });
    // Also a folder that was gone and is back, or a log on a file system that tells nothing.
    m_poll.setInterval(2000);
    connect(&m_poll, &QTimer::timeout, this, [this] { Reload(); });
    m_poll.start();

    // The result is queued to the window's thread, because QPixmap and the labels may be used only
    // there. The lambda holds its own copies of path and image, as the references end with the
    // callback.
    m_thumbnailLoader = std::make_unique<ThumbnailLoader>(
        QSize(kHoverWidth, kHoverHeight), [this](const QString& path, const QImage& image, bool) {
            QMetaObject::invokeMethod(this, [this, path, image] { Thumbnailed(path, image); }, Qt::QueuedConnection);
        });

    if (m_profile)
        m_folders = ReadTimelineFolders(*m_profile);
    // The profile is written here only if the own folder had to be added to the list.
    if (AddOwnFolder(m_folders, ownFolder))
        WriteFolders();
    // m_watch has to exist by now: with an empty folder list Rebuild calls Watch at once.
    Rebuild();
    ShowZoom();
    ShowPlayerState();
}

// Calls that these threads have already queued do no harm: Qt discards the events posted to an
// object when it is destroyed.
TimelineWindow::~TimelineWindow()
{
    // The threads that post to the window end before it does.
    m_loaders.clear();
    m_thumbnailLoader.reset();
    m_watch.reset();
}

void TimelineWindow::WriteFolders()
{
    if (m_profile)
        WriteTimelineFolders(*m_profile, m_folders);
}

// Folders are compared by key, so two spellings with the same key count as one folder. Returns
// false, with nothing written, for a duplicate or when kMaxTimelineFolders are listed.
bool TimelineWindow::AddFolder(const std::string& folder)
{
    const std::string key = TimelineFolderKey(folder);
    if (static_cast<int>(m_folders.size()) >= kMaxTimelineFolders ||
        std::any_of(m_folders.begin(), m_folders.end(), [&](const std::string& f) { return TimelineFolderKey(f) == key; }))
        return false;
    // The key is what is kept, not the text that was passed in.
    m_folders.push_back(key);
    WriteFolders();
    Rebuild();
    return true;
}

// Returns false for an index out of range and for the own folder. The rows after the removed one
// move up by one, which is why everything is rebuilt.
bool TimelineWindow::RemoveFolder(int index)
{
    if (index < 0 || index >= static_cast<int>(m_folders.size()) ||
        TimelineFolderKey(m_folders[static_cast<size_t>(index)]) == m_ownKey)
        return false;
    m_folders.erase(m_folders.begin() + index);
    WriteFolders();
    Rebuild();
    return true;
}

// Must run after each change of m_folders. It makes all loaders anew, also those of folders that
// stayed, because a loader's callback carries its row number.
void TimelineWindow::Rebuild()
{
    m_loaders.clear();
    // Batches of the old loaders may still be queued. If folder 0 of three is removed, a waiting
    // batch for old row 1 belongs to what is now row 0; its old epoch makes Apply drop it.
    ++m_epoch;
    m_hover->hide();
    m_list->clear();
    std::vector<std::pair<QString, QString>> cameras;
    for (const std::string& folder : m_folders) {
        const QString name = FolderName(folder);
        cameras.emplace_back(name, Local(folder));
        auto* item = new QListWidgetItem(name, m_list);
        item->setToolTip(DisplayFileName(folder));
    }
    m_view->SetCameras(cameras);
    for (size_t k = 0; k < m_folders.size(); ++k) {
        const int row = static_cast<int>(k);
        const uint64_t epoch = m_epoch;
        m_loaders.push_back(std::make_unique<TimelineLoader>(m_folders[k], m_view->DayStartMs(), [this, epoch, row](TimelineBatch batch) {
            // On the loader's thread: handed to the window's.
            QMetaObject::invokeMethod(
                this, [this, epoch, row, batch = std::move(batch)]() mutable { Apply(epoch, row, std::move(batch)); },
                Qt::QueuedConnection);
        }));
    }
    m_list->setCurrentRow(-1);
    m_remove->setEnabled(false);
    // The old row number may now mean another folder. The player is not touched, so a clip that is
    // playing goes on.
    m_playedRow = -1;
    // The watch begins once every folder has told what it has of the day shown: its first watch
    // would share the processor with the reading. Whatever changed before is looked at then.
    m_firstRead.assign(m_folders.size(), false);
    // Setting the counters after the loaders were made is early enough: their batches are queued
    // for this thread and cannot reach Apply before Rebuild has returned. With no folders no batch
    // would ever start the watch, so it starts here.
    m_unread = m_folders.size();
    if (m_unread == 0)
        Watch();
}

// Passes the complete list of folders and logs each time. Reload calls it again and again, which
// is how a folder that has come back gets watched.
void TimelineWindow::Watch()
{
    PathWatch::Wanted wanted;
    for (const std::string& folder : m_folders) {
        wanted.folders << Local(folder.empty() ? "." : folder);
        wanted.files << Local(EventLogPath(folder));
    }
    wanted.tellNewlyWatched = true;
    m_watch->Watch(std::move(wanted));
}

// Runs on the timer, on the watch's callback and on request. While a first batch is outstanding it
// only pokes the loaders and leaves the watch to Apply.
void TimelineWindow::Reload()
{
    for (const auto& loader : m_loaders)
        loader->Poke();
    if (m_unread == 0)
        Watch();
}

void TimelineWindow::Apply(uint64_t epoch, int row, TimelineBatch batch)
{
    if (epoch != m_epoch || row < 0 || row >= m_view->Cameras())
        return;
    // The row is read anew from the start, so the event played no longer counts as known there.
    // The flag has to be looked at before the batch is moved away.
    if (batch.reset && row == m_playedRow)
        m_playedRow = -1;
    m_view->Apply(row, std::move(batch));
    // Only the first batch of a row lowers the count. With two folders, two batches of row 0 take
    // m_unread from 2 to 1, and the watch waits for row 1.
    if (!m_firstRead[static_cast<size_t>(row)]) {
        m_firstRead[static_cast<size_t>(row)] = true;
        if (--m_unread == 0)
            Watch();
    }
}

// Copies the view's span to the slider and the label. setValue emits valueChanged before it
// returns, so holding the flag for just this one call is enough.
void TimelineWindow::ShowZoom()
{
    const int64_t day = m_view->DayEndMs() - m_view->DayStartMs();
    m_zoomFromView = true;
    m_zoom->setValue(ZoomStepOf(m_view->SpanMs(), day));
    m_zoomFromView = false;
    m_zoomText->setText(QString::fromUtf8(kTimelineSpan).arg(SpanText(m_view->SpanMs())));
}

// Called without a mark when the pointer is on none. Clearing m_hoverPath then keeps a picture
// that arrives late from being set for a mark already left.
void TimelineWindow::ShowHover(int row, const TimelineMark* mark, QPoint global)
{
    if (!mark || row < 0 || row >= m_view->Cameras()) {
        m_hover->hide();
        m_hoverPath.clear();
        return;
    }
    const TimelineView::Camera& camera = m_view->CameraAt(row);
    // The mark is only a short form of the event; its times, kind and picture come from the row.
    // If that fails there is nothing to tell and the hover is hidden.
    const std::optional<TimelineEvent> event = camera.row.EventOf(*mark);
    if (!event) {
        m_hover->hide();
        return;
    }
    const EventRecord& e = event->record;
    const auto time = [](int64_t ms) {
        return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy/MM/dd HH:mm:ss"));
    };
    // The length is shown in seconds with one decimal, 12,340 ms as 12.3. An end before the start
    // counts as 0.
    QString text = QString::fromUtf8(kTimelineHoverTimes)
                       .arg(camera.name, time(e.startMs), time(e.endMs))
                       .arg(QString::number(std::max<int64_t>(e.endMs - e.startMs, 0) / 1000.0, 'f', 1))
                       .arg(MarkKindText(event->kind));
    if (mark->clipMissing)
        text += "\n" + QString::fromUtf8(kTimelineHoverMissing);
    m_hoverText->setText(text);
    // The picture is read only now, on the thumbnails' thread.
    m_hoverPath = e.picture.empty() ? QString() : Local(PathInFolder(camera.folder.toStdString(), e.picture));
    // Without this the picture of the mark before would stand beside the new text until the new
    // one is loaded.
    m_hoverPicture->clear();
    if (!m_hoverPath.isEmpty()) {
        if (const QPixmap* cached = m_thumbnails.object(m_hoverPath))
            m_hoverPicture->setPixmap(*cached);
        else
            m_thumbnailLoader->Request(m_hoverPath);
    }
    // The size has to follow the new text before the position is worked out from it.
    m_hover->adjustSize();
    QPoint at = mapFromGlobal(global) + QPoint(16, 16);
    // The inner max keeps the upper bound from falling below 0 in a window narrower than the
    // hover; std::clamp needs its bounds in order.
    at.setX(std::clamp(at.x(), 0, std::max(0, width() - m_hover->width())));
    // Without room below, the hover goes above the pointer. In a window 640 high with the pointer
    // at 600 and a hover of 160, y is 616 and becomes 616 - 160 - 32 = 424, so the hover ends at
    // 584, 16 above the pointer.
    if (at.y() + m_hover->height() > height())
        at.setY(std::max(0, at.y() - m_hover->height() - 32));
    m_hover->move(at);
    m_hover->show();
    m_hover->raise();
}

// A picture that could not be read is not cached, so the next hover asks for it again. The cache
// owns the pixmap. The pointer may have moved on meanwhile, so the label changes only if the path
// is still the one wanted.
void TimelineWindow::Thumbnailed(const QString& path, const QImage& image)
{
    if (image.isNull())
        return;
    m_thumbnails.insert(path, new QPixmap(QPixmap::fromImage(image)));
    if (path == m_hoverPath)
        m_hoverPicture->setPixmap(*m_thumbnails.object(path));
}

// Ends in one of three ways: a line without a clip is told as text, a missing clip is told and
// marked, or the clip plays. Each sets m_playedText and then calls ShowPlayerState to show it.
void TimelineWindow::PlayMark(int row, const TimelineMark& mark, int64_t atMs)
{
    if (row < 0 || row >= m_view->Cameras())
        return;
    TimelineView::Camera& camera = m_view->CameraAt(row);
    const std::optional<TimelineEvent> event = camera.row.EventOf(mark);
    if (!event)
        return;
    const EventRecord& e = event->record;
    if (!e.kind.empty() && e.clip.empty()) {
        // A camera's line without a clip: what happened is said where the player's state is.
        m_player->Stop();
        m_playedText = QString::fromStdString(CameraEventText(e)) + "  " +
                       QDateTime::fromMSecsSinceEpoch(e.startMs).toString(QStringLiteral("HH:mm:ss"));
        ShowPlayerState();
        return;
    }
    const std::string path = PathInFolder(camera.folder.toStdString(), e.clip);
    m_playedRow = row;
    m_playedClip = path;
    // The file is looked for at the moment of the click. The mark is corrected either way: set
    // when the clip has gone, cleared when it is back.
    const bool missing = !IsClipFile(path);
    if (missing != mark.clipMissing) {
        camera.row.SetClipMissing(mark.offset, missing);
        m_view->update();
    }
    if (missing) {
        m_player->Stop();
        m_playedText = QString::fromUtf8(kEventClipMissing) + "  " + DisplayFileName(e.clip);
        ShowPlayerState();
        return;
    }
    // The clip begins with the event, or earlier with pre-capture.
    const int64_t clipBegin = e.clipStartMs != 0 ? std::min(e.clipStartMs, e.startMs) : e.startMs;
    // The click is held within the event and then counted from the clip's begin. With a clip from
    // 10:00:00 and an event from 10:00:05 to 10:00:20, a click at 10:00:12 starts 7 s in, and one
    // at 10:00:03 starts 5 s in, at the event. As clipBegin is never after startMs, the offset is
    // not negative.
    const int64_t offset = std::clamp(atMs, e.startMs, std::max(e.endMs, e.startMs)) - clipBegin;
    m_playedText = QString::fromUtf8(kTimelinePlaying)
                       .arg(camera.name, QDateTime::fromMSecsSinceEpoch(clipBegin + offset).toString(QStringLiteral("HH:mm:ss")));
    m_player->Play(path, offset, e.hasBox ? std::optional<RECT>(e.largestBox) : std::nullopt);
    ShowPlayerState();
}

// A failure replaces the text, while an end or a pause is appended to it. The hint to click a mark
// is shown only while nothing has been played or said.
void TimelineWindow::ShowPlayerState()
{
    using State = TimelinePlayer::State;
    const State state = m_player->CurrentState();
    QString text = m_playedText;
    if (state == State::Failed)
        text = m_player->Problem();
    else if (state == State::Ended)
        text += QStringLiteral("（終わり）");
    else if (state == State::Paused)
        text += QStringLiteral("（一時停止中）");
    else if (m_playedRow < 0 && state == State::Idle && m_playedText.isEmpty())
        text = QStringLiteral("マークをクリックすると、その時刻からクリップを再生します。");
    m_status->setText(text);
    // After the end the button stays enabled and reads as play, so the same TogglePause serves
    // pausing, going on and a finished clip.
    m_pause->setEnabled(state == State::Playing || state == State::Paused || state == State::Ended);
    m_pause->setText(state == State::Playing ? QStringLiteral("一時停止(&S)") : QStringLiteral("再生(&S)"));
    m_openPlayer->setEnabled(!m_player->Clip().empty());
}

// Takes the clip from the player, not from the last click, and looks for the file again, since it
// may have been deleted while it was loaded.
void TimelineWindow::OpenInPlayer()
{
    const std::string clip = m_player->Clip();
    if (clip.empty())
        return;
    if (!IsClipFile(clip)) {
        ShowMessage(this, QString::fromUtf8(kEventClipMissing) + "\n" + DisplayFileName(clip));
        return;
    }
    // A file URL needs the absolute path; the recording folder may be a relative one.
    const QUrl url = QUrl::fromLocalFile(QFileInfo(Local(clip)).absoluteFilePath());
    if (m_urlOpener) {
        m_urlOpener(url);
        return;
    }
    // As the event list does.
    QPointer<TimelineWindow> self(this);
    const QString failure = QString::fromUtf8(kEventNoPlayer) + "\n" + DisplayFileName(clip);
    // The callback may run after the window has been destroyed; the QPointer is null then. The
    // message is composed beforehand, so the callback needs nothing from the window but its
    // address.
    OpenOnDesktop(url, QString::fromUtf8(kEventOpenerName), [self, failure] {
        if (self)
            OpenMessage(self, failure);
    });
}
