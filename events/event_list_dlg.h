// CEventListDlg: the modeless event list (menu 表示 → イベント一覧). It shows the events of
// the event log newest first, each with its picture as a thumbnail, its time, its length and
// its peak object count, and follows the log as events are added. It reads the log only, never
// the folder, and off the user-interface thread: an index of line offsets is built from the end
// of the log (the newest rows come at once, even with millions of events) and kept up with what
// is appended; a row's line is read when the row is shown, and thumbnails are read on a thread
// of their own for the rows shown. Events an object detector confirmed are marked, and a check
// box shows only those; a button opens the copy's timeline.
#pragma once

#include <QAbstractItemView>
#include <QAbstractListModel>
#include <QCache>
#include <QDialog>
#include <QHash>
#include <QImage>
#include <QPixmap>
#include <QUrl>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

#include "event_log_reader.h"
#include "event_record.h"
#include "path_watch.h"

class QCheckBox;
class QPushButton;
class QLabel;

// A picture's thumbnail, scaled into box: read only when path is a regular file (not a link, a
// FIFO or a device) of at most kMaxPictureBytes, never waiting for one; null when it cannot be.
inline constexpr int64_t kMaxPictureBytes = 64 << 20;
QImage LoadThumbnail(const std::string& path, QSize box);

// Reads thumbnails on a thread of its own, the last asked first; a request that waited behind
// too many newer ones is dropped (told with a null image and dropped set).
class ThumbnailLoader {
public:
    using Deliver = std::function<void(const QString& path, const QImage& image, bool dropped)>;
    ThumbnailLoader(QSize box, Deliver deliver);
    ~ThumbnailLoader();
    ThumbnailLoader(const ThumbnailLoader&) = delete;
    ThumbnailLoader& operator=(const ThumbnailLoader&) = delete;
    void Request(const QString& path);

private:
    void Run();
    static constexpr size_t kMaxWaiting = 64;
    QSize m_box;
    Deliver m_deliver;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<QString> m_waiting;   // newest at the back
    bool m_stop = false;
    std::thread m_thread;
};

// An event to delete: its line, then its clip and its picture where they carry the program's names.
struct EventDeletion {
    std::string folder;
    EventRecord event;
    bool clip = false;
    bool picture = false;
};

// Deletes events on a thread of its own, one after another in the order asked (rewriting a large
// log takes seconds); done is called on that thread with each outcome. Every deletion asked is
// carried out before the destructor returns.
class EventDeleter {
public:
    using Done = std::function<void(const EventDeletion& deletion, bool ok, const std::string& error)>;
    explicit EventDeleter(Done done);
    ~EventDeleter();
    EventDeleter(const EventDeleter&) = delete;
    EventDeleter& operator=(const EventDeleter&) = delete;
    void Delete(EventDeletion deletion);

private:
    void Run();
    Done m_done;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<EventDeletion> m_waiting;
    bool m_stop = false;
    std::thread m_thread;
};

// Deletes the event's line from the log, then its files (a file left behind is better than a
// line whose files are gone); false with the reason when something could not be deleted.
bool DeleteEvent(const EventDeletion& deletion, std::string& error);

// The rows of the list: the log's events, newest first. It holds the offsets of their lines
// (from EventLogReader), reads a line when its row is shown, and asks for the thumbnails of the
// rows shown. Shown only confirmed, the rows are the reader's second index, of the confirmed
// events' lines: switching reads no line and costs the same with ten events or ten million.
class EventListModel : public QAbstractListModel {
public:
    static constexpr int kThumbWidth = 96;
    static constexpr int kThumbHeight = 72;

    explicit EventListModel(QObject* parent = nullptr);
    ~EventListModel() override;
    // Shows no rows until the updates of folder's log come.
    void SetFolder(const std::string& folder);
    // Takes what the reader found: rows of appended lines go on top, those found going backwards
    // below the others, a reset replaces them all.
    void Apply(EventLogUpdate update);
    std::optional<EventRecord> EventAt(int row) const;
    // The offset of a row's line, and the row of a line's offset in the rows shown (-1: not shown).
    std::optional<uint64_t> OffsetAt(int row) const;
    int RowOfOffset(uint64_t offset) const;
    // Rows of only the confirmed events, or of every event.
    void SetOnlyConfirmed(bool only);
    bool OnlyConfirmed() const { return m_onlyConfirmed; }
    int EventCount() const { return static_cast<int>(m_rows.size()); }
    int ConfirmedCount() const { return static_cast<int>(m_confirmed.size()); }
    const std::string& Folder() const { return m_folder; }
    bool Complete() const { return m_complete; }
    const std::string& Problem() const { return m_problem; }
    // Thumbnails asked for and not yet read.
    int ThumbnailsPending() const { return static_cast<int>(m_asked.size()); }

    // Rows of an event being deleted are shown greyed (not enabled) until the log without its
    // line comes from the reader (Deleted), or again as they were (Kept).
    void Deleting(const std::string& clip);
    void Deleted(const std::string& clip);
    void Kept(const std::string& clip);
    bool IsDeleting(const std::string& clip) const { return m_deleting.count(clip) || m_deleted.count(clip); }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    void RepaintAll();
    QPixmap Thumbnail(int row, const EventRecord& event) const;
    // The thumbnail of path, asked for when it is not read yet; null until it is.
    QPixmap PictureOf(int row, const std::string& picture) const;
    void Thumbnailed(const QString& path, const QImage& image, bool dropped);
    const std::deque<uint64_t>& Shown() const { return m_onlyConfirmed ? m_confirmed : m_rows; }
    void AddOnTop(std::deque<uint64_t>& rows, const std::vector<uint64_t>& appended);
    void AddBelow(std::deque<uint64_t>& rows, const std::vector<uint64_t>& older);

    std::string m_folder;
    std::shared_ptr<const EventLogFile> m_file;
    std::deque<uint64_t> m_rows;        // the lines' offsets, newest (largest) first
    std::deque<uint64_t> m_confirmed;   // of those, the confirmed events' lines
    bool m_onlyConfirmed = false;
    bool m_complete = false;
    std::string m_problem;
    mutable QCache<quint64, EventRecord> m_records;
    mutable QCache<QString, QPixmap> m_thumbnails;
    mutable QHash<QString, quint64> m_asked;   // picture path → the offset of the row that asked
    QPixmap m_blank;
    std::unordered_set<std::string> m_deleting;   // clips whose deletion runs
    std::unordered_set<std::string> m_deleted;    // deleted, their line still in the rows shown
    std::unique_ptr<ThumbnailLoader> m_loader;
};

// The list's view: every row has the same height and only the rows shown are ever measured or
// painted, so a new row costs the same with ten rows or ten million (Qt's list view lays all its
// rows out again after each insertion). It scrolls by rows; rows inserted above the first one
// shown leave the rows shown where they are, and at the very top the new rows show.
class EventListView : public QAbstractItemView {
public:
    explicit EventListView(QWidget* parent = nullptr);
    int RowHeight() const { return m_rowHeight; }
    int TopRow() const;

    QRect visualRect(const QModelIndex& index) const override;
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
    QModelIndex indexAt(const QPoint& point) const override;
    // Typing searches nothing: a search would read every line of the log on this thread.
    void keyboardSearch(const QString&) override {}

protected:
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    int horizontalOffset() const override { return 0; }
    int verticalOffset() const override;
    bool isIndexHidden(const QModelIndex&) const override { return false; }
    void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) override;
    QRegion visualRegionForSelection(const QItemSelection& selection) const override;
    void updateGeometries() override;
    void rowsInserted(const QModelIndex& parent, int start, int end) override;
    void paintEvent(QPaintEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void changeEvent(QEvent* event) override;

private:
    int Rows() const;
    int RowsShown() const;   // whole rows the viewport holds, at least 1
    void MeasureRows();
    int m_rowHeight = 0;
};

// The list row's text: local start time, length in seconds, peak count.
QString EventRowText(const EventRecord& event);
// The row of a camera's line (lost, back, covered, turned, and a tamper's end): when it happened
// (a return or an end: when the camera was back or the picture normal again), what happened and
// the camera's name.
QString CameraRowText(const EventRecord& event);
// The picture of such a row: a camera drawn with what happened to it, kThumbWidth x kThumbHeight.
QPixmap CameraRowIcon(const EventRecord& event);
// For an event an object detector looked at, the row's third line: whether it was confirmed and
// what it saw; empty for any other event.
QString EventConfirmationText(const EventRecord& event);

// A file name (UTF-8 bytes) as it can be shown: controls, bidirectional marks and overrides,
// zero-width and other invisible characters as \uXXXX, bytes that are not UTF-8 as \xXX, and
// "\" as "\\", so a name never shows other than it is.
QString DisplayFileName(std::string_view name);
// The names the program gives clips (the automatic recording's, suvane-replay's) and their pictures.
bool IsOwnClipName(std::string_view name);
bool IsOwnPictureName(std::string_view name);

class CEventListDlg : public QDialog {
public:
    explicit CEventListDlg(QWidget* parent = nullptr);
    ~CEventListDlg() override;

    // Shows the events of folder's log (empty: the current directory) and follows it. The log is
    // read on a thread of its own; rows come as it is read, the newest first.
    void SetFolder(const std::string& folder);
    // Looks at the log again: what was appended comes on top, the rows shown and the selection
    // stay where they are; a log replaced or shortened is read anew, keeping the selected event.
    void Reload();

    // Opens the selected event's clip; opens the folder; deletes the selected event (after
    // the question) with its clip, picture and log line.
    void OnOpenClip();
    void OnOpenFolder();
    void OnDelete();
    // Shows only the confirmed events, or every event again, keeping the selected event where it
    // is among the rows shown.
    void OnOnlyConfirmed(bool only);
    // Opens this copy's timeline, on the day of the selected event where one is selected.
    void OnTimeline();

    // Where clips and the folder are opened, for tests. By default xdg-open opens them (or, without
    // it, QDesktopServices), and a box says when the desktop has nothing to open them with.
    void SetUrlOpener(std::function<void(const QUrl&)> opener) { m_urlOpener = std::move(opener); }
    // What opens the timeline of the copy the list belongs to, given the start of the selected
    // event (nothing: none selected); without it the button is not shown.
    void SetTimelineOpener(std::function<void(std::optional<int64_t>)> opener);

    EventListView* List() const { return m_list; }
    // Deletions asked and not yet told done.
    int DeletionsRunning() const { return m_deletionsRunning; }
    EventListModel* Model() const { return m_model; }
    QCheckBox* OnlyConfirmedBox() const { return m_onlyConfirmed; }
    QPushButton* TimelineButton() const { return m_timeline; }

private:
    void Apply(EventLogUpdate update);
    void ShowCount();
    void Open(const QUrl& url, const QString& failure);
    void Watch();
    std::optional<EventRecord> Selected() const;

    void Deleted(const EventDeletion& deletion, bool ok, const std::string& error);
    // 再生 and 削除 as the selected row allows: a camera's row has no clip, and its line is not deleted.
    void UpdateButtons();

    EventListModel* m_model = nullptr;
    EventListView* m_list = nullptr;
    QLabel* m_count = nullptr;
    QPushButton* m_open = nullptr;
    QPushButton* m_delete = nullptr;
    QPushButton* m_timeline = nullptr;
    QCheckBox* m_onlyConfirmed = nullptr;
    std::unique_ptr<PathWatch> m_watch;   // the folder and its log, on a thread of its own
    std::function<void(const QUrl&)> m_urlOpener;
    std::function<void(std::optional<int64_t>)> m_timelineOpener;
    std::unique_ptr<EventLogReader> m_reader;
    std::unique_ptr<EventDeleter> m_deleter;
    int m_deletionsRunning = 0;
    uint64_t m_generation = 0;
};

// The object name of the processes that open clips and the folder (children of the application).
inline constexpr const char* kEventOpenerName = "event-list-opener";
inline constexpr const char* kEventListCaption = "イベント一覧";
inline constexpr const char* kEventCountText = "%1 件のイベント";
inline constexpr const char* kEventReadingText = "%1 件のイベント（読み込み中）";
inline constexpr const char* kEventConfirmedCountText = "確認済みのイベント %1 件（全 %2 件）";
inline constexpr const char* kEventConfirmedReadingText = "確認済みのイベント %1 件（全 %2 件、読み込み中）";
inline constexpr const char* kEventOnlyConfirmed = "確認済みのイベントだけ表示";
inline constexpr const char* kEventTimelineButton = "タイムライン(&T)";
inline constexpr const char* kEventConfirmedMark = "確認済み";
inline constexpr const char* kEventConfirmedClasses = "確認済み: %1";
inline constexpr const char* kEventUnconfirmedMark = "物体は確認されず";
inline constexpr const char* kEventLogUnreadable = "イベントの記録を読めません: %1";
inline constexpr const char* kEventDeleteQuestion = "このイベントのクリップ、画像、記録を削除しますか？";
inline constexpr const char* kEventDeleteFailed = "イベントを削除できませんでした。";
inline constexpr const char* kEventDeleteKeepsForeign = "次のファイルはこのプログラムが作ったものではないため、削除しません。";
inline constexpr const char* kEventClipMissing = "クリップのファイルがないため、再生できません。";
inline constexpr const char* kEventNoClip = "カメラの状態のイベントには録画がないため、再生できません。";
// The second line of a camera's row.
inline constexpr const char* kRowCameraLost = "カメラ切断";
inline constexpr const char* kRowCameraBack = "カメラ復帰（%1 秒間切断）";
inline constexpr const char* kRowCameraCovered = "カメラが覆われた";
inline constexpr const char* kRowCameraCoveredEnd = "映像が元に戻った（%1 秒間覆われていた）";
inline constexpr const char* kRowCameraMoved = "カメラの向きが変わった";
inline constexpr const char* kRowCameraMovedEnd = "映像が元に戻った（%1 秒間向きが変わっていた）";
inline constexpr const char* kRowCameraName = "カメラ「%1」";
inline constexpr const char* kEventNoPlayer = "動画を再生するアプリケーションが見つからないため、再生できません。";
inline constexpr const char* kEventNoFileManager = "フォルダを開くアプリケーションが見つからないため、フォルダを開けません。";
