// CEventListDlg: the modeless event list (menu 表示 → イベント一覧). It shows the events of
// the event log newest first, each with its picture as a thumbnail, its time, its length and
// its peak object count, and follows the log as events are added. It reads the log only, never
// the folder, so it opens at once with thousands of events; thumbnails are read when their row
// is shown.
#pragma once

#include <QAbstractListModel>
#include <QCache>
#include <QDialog>
#include <QFileSystemWatcher>
#include <QPixmap>
#include <QUrl>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "event_record.h"

class QListView;
class QPushButton;
class QLabel;

// The rows of the list: the log's events, newest first.
class EventListModel : public QAbstractListModel {
public:
    static constexpr int kThumbWidth = 96;
    static constexpr int kThumbHeight = 72;

    explicit EventListModel(QObject* parent = nullptr);
    void SetEvents(const std::string& folder, std::vector<EventRecord> events);
    const EventRecord* EventAt(int row) const;
    const std::string& Folder() const { return m_folder; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    QPixmap Thumbnail(const EventRecord& event) const;

    std::string m_folder;
    std::vector<EventRecord> m_events;   // newest first
    mutable QCache<QString, QPixmap> m_thumbnails;
};

// The list row's text: local start time, length in seconds, peak count.
QString EventRowText(const EventRecord& event);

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

    // Shows the events of folder's log (empty: the current directory) and follows it.
    void SetFolder(const std::string& folder);
    // Reads the log again, keeping the selected event selected.
    void Reload();

    // Opens the selected event's clip; opens the folder; deletes the selected event (after
    // the question) with its clip, picture and log line.
    void OnOpenClip();
    void OnOpenFolder();
    void OnDelete();

    // Where clips and the folder are opened, for tests. By default xdg-open opens them (or, without
    // it, QDesktopServices), and a box says when the desktop has nothing to open them with.
    void SetUrlOpener(std::function<void(const QUrl&)> opener) { m_urlOpener = std::move(opener); }

    QListView* List() const { return m_list; }
    EventListModel* Model() const { return m_model; }

private:
    void Open(const QUrl& url, const QString& failure);
    void Watch();
    const EventRecord* Selected() const;

    EventListModel* m_model = nullptr;
    QListView* m_list = nullptr;
    QLabel* m_count = nullptr;
    QPushButton* m_open = nullptr;
    QPushButton* m_delete = nullptr;
    QFileSystemWatcher m_watcher;
    std::function<void(const QUrl&)> m_urlOpener;
};

// The object name of the processes that open clips and the folder (children of the application).
inline constexpr const char* kEventOpenerName = "event-list-opener";
inline constexpr const char* kEventListCaption = "イベント一覧";
inline constexpr const char* kEventDeleteQuestion = "このイベントのクリップ、画像、記録を削除しますか？";
inline constexpr const char* kEventDeleteFailed = "イベントを削除できませんでした。";
inline constexpr const char* kEventDeleteKeepsForeign = "次のファイルはこのプログラムが作ったものではないため、削除しません。";
inline constexpr const char* kEventClipMissing = "クリップのファイルがないため、再生できません。";
inline constexpr const char* kEventNoPlayer = "動画を再生するアプリケーションが見つからないため、再生できません。";
inline constexpr const char* kEventNoFileManager = "フォルダを開くアプリケーションが見つからないため、フォルダを開けません。";
