// The timeline window (menu 表示 → タイムライン): the events of every camera's folder on one
// day, one row per folder, with a date, a zoom slider, the folders' list (kept in the profile;
// the running copy's own folder is added by itself), the picture and times of the mark hovered,
// and a player that plays the clip of the mark clicked from the moment clicked. Each folder's
// log is read and followed on a thread of its own.
#pragma once

#include <QCache>
#include <QDialog>
#include <QPixmap>
#include <QTimer>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "path_watch.h"
#include "timeline_marks.h"

class QDateEdit;
class QFrame;
class QLabel;
class QListWidget;
class QPushButton;
class QSlider;
class ProfileFile;
class ThumbnailLoader;
class TimelinePlayer;
class TimelineView;

class TimelineWindow : public QDialog {
public:
    static constexpr int kZoomSteps = 1000;   // the slider: 0 the whole day, kZoomSteps one minute
    static constexpr int kHoverWidth = 160;
    static constexpr int kHoverHeight = 120;

    // profile keeps the folders (null: nothing kept); ownFolder is the running copy's recording
    // folder (empty: the current directory), added to the list when it is not in it.
    TimelineWindow(const ProfileFile* profile, const std::string& ownFolder, QWidget* parent = nullptr);
    ~TimelineWindow() override;

    const std::vector<std::string>& Folders() const { return m_folders; }
    // Adds a folder (one already listed is not added again); removes the folder of a row (not the
    // running copy's own). Both are kept in the profile.
    bool AddFolder(const std::string& folder);
    bool RemoveFolder(int index);
    // Looks at every log again now (they are also watched, and looked at every 2 s).
    void Reload();

    // Plays the clip of the mark of a row from atMs on (within the mark); a clip that is gone is
    // marked and said.
    void PlayMark(int row, const TimelineMark& mark, int64_t atMs);
    // The event whose clip plays or was asked for last: its row and the line's offset.
    int PlayedRow() const { return m_playedRow; }

    TimelineView* View() const { return m_view; }
    TimelinePlayer* Player() const { return m_player; }
    QSlider* ZoomSlider() const { return m_zoom; }
    QDateEdit* DateEdit() const { return m_date; }
    QFrame* Hover() const { return m_hover; }
    QLabel* HoverText() const { return m_hoverText; }
    QLabel* HoverPicture() const { return m_hoverPicture; }
    QLabel* Status() const { return m_status; }
    QListWidget* FolderList() const { return m_list; }
    // Where the desktop's player is asked to open a clip, for tests (by default xdg-open).
    void SetUrlOpener(std::function<void(const QUrl&)> opener) { m_urlOpener = std::move(opener); }
    void SetFolderChooser(std::function<QString()> chooser) { m_chooser = std::move(chooser); }

    // The slider's step of a span and back.
    static int ZoomStepOf(int64_t spanMs, int64_t dayMs);
    static int64_t SpanOfZoomStep(int step, int64_t dayMs);

private:
    void Rebuild();
    void Watch();
    void Apply(uint64_t epoch, int row, TimelineBatch batch);
    void ShowHover(int row, const TimelineMark* mark, QPoint global);
    void Thumbnailed(const QString& path, const QImage& image);
    void ShowZoom();
    void ShowPlayerState();
    void OpenInPlayer();
    void WriteFolders();

    const ProfileFile* m_profile = nullptr;
    std::string m_ownKey;
    std::vector<std::string> m_folders;
    std::vector<std::unique_ptr<TimelineLoader>> m_loaders;
    uint64_t m_epoch = 0;   // of the loaders: batches of earlier ones are dropped
    // The folders and logs are watched on a thread of their own: a first watch of a folder of
    // many clips keeps the system busy a while (it marks every name in it), and a folder may be
    // on a slow disk.
    std::unique_ptr<PathWatch> m_watch;
    std::vector<bool> m_firstRead;   // of each loader: its first batch came
    size_t m_unread = 0;             // loaders still without one; the watch waits for them
    QTimer m_poll;

    TimelineView* m_view = nullptr;
    TimelinePlayer* m_player = nullptr;
    QSlider* m_zoom = nullptr;
    QLabel* m_zoomText = nullptr;
    QDateEdit* m_date = nullptr;
    QListWidget* m_list = nullptr;
    QPushButton* m_remove = nullptr;
    QPushButton* m_pause = nullptr;
    QPushButton* m_openPlayer = nullptr;
    QLabel* m_status = nullptr;
    QFrame* m_hover = nullptr;
    QLabel* m_hoverPicture = nullptr;
    QLabel* m_hoverText = nullptr;
    QString m_hoverPath;   // the picture the hover wants
    QCache<QString, QPixmap> m_thumbnails;
    std::unique_ptr<ThumbnailLoader> m_thumbnailLoader;
    int m_playedRow = -1;
    std::string m_playedClip;
    QString m_playedText;
    bool m_zoomFromView = false;
    std::function<void(const QUrl&)> m_urlOpener;
    std::function<QString()> m_chooser;
};

inline constexpr const char* kTimelineCaption = "タイムライン";
inline constexpr const char* kTimelinePlaying = "%1  %2 から再生";
inline constexpr const char* kTimelineHoverTimes = "%1\n開始 %2\n終了 %3（%4 秒）\n%5";
inline constexpr const char* kTimelineHoverMissing = "クリップのファイルがありません";
inline constexpr const char* kTimelineSpan = "表示幅: %1";
inline constexpr const char* kTimelineChooseFolder = "記録フォルダを選択";
