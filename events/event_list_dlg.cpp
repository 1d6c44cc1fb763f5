/*
 * Shows the event log as a scrolling list and lets the user play, filter and delete events. The
 * model keeps only the offsets of the log's lines, newest first, and reads and caches a line when
 * its row is needed. Reading the log, loading thumbnails and deleting events run on threads of
 * their own, and their results come back as queued calls to the user-interface thread. The view
 * gives all rows one height and paints only those in sight. After a change the dialog pokes the
 * reader, whose update is applied only if its generation is still the current one.
 */
#include "event_list_dlg.h"

#include <QBuffer>
#include <QCheckBox>
#include <QDateTime>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QMessageBox>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "clip_storage.h"
#include "desktop_opener.h"
#include "event_log.h"
#include "message_box.h"

namespace {

QString Local(const std::string& path) { return QString::fromStdString(path); }

// A file that is already gone counts as removed, so a deletion that failed half-way can be asked
// again and succeed.
bool RemoveFile(const std::string& folder, const std::string& name, std::string& error)
{
    const std::string path = PathInFolder(folder, name);
    if (::unlink(path.c_str()) == 0 || errno == ENOENT)
        return true;
    error = DisplayFileName(path).toStdString() + ": " + std::strerror(errno);
    return false;
}

// Characters that would hide or reorder what a name shows: controls, bidirectional marks and
// overrides, zero-width and other format characters, line and paragraph separators.
bool IsHiddenCharacter(char32_t c)
{
    // Unassigned and private-use characters are included because a font may draw nothing for them.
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
    // Through unsigned char, since a plain char may be signed and bytes from 0x80 up would then
    // compare as negative.
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char b = byte(i);
    size_t length = 0;
    if (b < 0x80) {
        c = b;
        return 1;
    }
    // C0 and C1 could only begin a two-byte form of a character below 0x80, and bytes above F4
    // would lead beyond U+10FFFF, so neither range is accepted as a start.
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
    // A sequence cut off by the end of the text is refused before its missing bytes are read.
    if (i + length > text.size())
        return 0;
    for (size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
        // Each following byte adds six bits. For E3 81 82 the value goes from 3 to 0xC1 to 0x3042.
        c = (c << 6) | (byte(i + k) & 0x3F);
    }
    // Refuses a character written longer than needed: E0 80 AF decodes to 0x2F, which is below the
    // 0x800 that three bytes must reach. Surrogates are no characters of their own in UTF-8 and
    // are refused too.
    const char32_t least = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return 0;
    return length;
}

QString Hex(uint value, int digits) { return QString::number(value, 16).toUpper().rightJustified(digits, QChar('0')); }

// The classes a confirmation saw, the best first; the names come from the log, so they are shown
// escaped as file names are (a line end or a reordering mark would change the row).
QString ConfirmedClassesText(const EventRecord& e)
{
    constexpr size_t kShown = 4;
    std::vector<std::pair<std::string, int32_t>> classes = e.classes;
    // Works on a copy, so the record keeps the log's order. The stable sort leaves classes with
    // equal scores as the log has them.
    std::stable_sort(classes.begin(), classes.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    QStringList names;
    for (size_t i = 0; i < classes.size() && i < kShown; ++i)
        names << DisplayFileName(classes[i].first);
    // The mark tells that classes were left out: five of them show as the best four and an
    // ellipsis.
    if (classes.size() > kShown)
        names << QStringLiteral("…");
    return names.join(QStringLiteral(", "));
}

}  // namespace

// Makes any byte string showable on one line without losing anything: readable characters stay,
// the rest become escapes. Names taken from the log or the disk go through here before they are
// put in a label, a row or a message.
QString DisplayFileName(std::string_view name)
{
    QString shown;
    for (size_t i = 0; i < name.size();) {
        char32_t c = 0;
        const size_t length = DecodeUtf8(name, i, c);
        if (length == 0) {
            // Only this one byte is skipped, so a valid character right after a broken one is
            // still recognised.
            shown += QStringLiteral("\\x") + Hex(static_cast<unsigned char>(name[i]), 2);
            ++i;
            continue;
        }
        // A backslash of the name itself is doubled; otherwise a name that spells out an escape
        // would look the same as one holding the hidden character.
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

// A picture is the program's own when its name, with .jpg replaced by .avi, would be an own clip's
// name. A bare ".jpg" has nothing in front of the ending and is refused.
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

QString CameraRowText(const EventRecord& e)
{
    // A camera's story is over when it has come back or when the line is marked as ended. The row
    // then shows the time of the end instead of the start.
    const bool over = e.kind == kKindCameraBack || e.ended;
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(over ? e.endMs : e.startMs);
    // Shown in seconds with one decimal: 12340 ms reads as 12.3.
    const QString seconds = QString::number(static_cast<double>(e.awayMs) / 1000.0, 'f', 1);
    QString what;
    if (e.kind == kKindCameraLost)
        what = QString::fromUtf8(kRowCameraLost);
    else if (e.kind == kKindCameraBack)
        what = QString::fromUtf8(kRowCameraBack).arg(seconds);
    else if (e.kind == kKindCameraCovered)
        what = e.ended ? QString::fromUtf8(kRowCameraCoveredEnd).arg(seconds) : QString::fromUtf8(kRowCameraCovered);
    else
        what = e.ended ? QString::fromUtf8(kRowCameraMovedEnd).arg(seconds) : QString::fromUtf8(kRowCameraMoved);
    // The name comes from the log: shown as file names are, so it cannot add a line or hide one.
    return at.toString(QStringLiteral("yyyy/MM/dd  HH:mm:ss")) + "\n" + what + "\n" +
           QString::fromUtf8(kRowCameraName).arg(DisplayFileName(e.camera));
}

// Draws the icon in layers: the camera first, then the mark of what happened, then a check mark
// once it is over. It uses QPixmap and so belongs on the user-interface thread.
QPixmap CameraRowIcon(const EventRecord& e)
{
    constexpr int W = EventListModel::kThumbWidth, H = EventListModel::kThumbHeight;
    QPixmap icon(W, H);
    icon.fill(QColor(32, 32, 32));
    QPainter p(&icon);
    p.setRenderHint(QPainter::Antialiasing);
    // A camera: its body, its viewfinder and its lens.
    const QRectF body(W / 2.0 - 22, H / 2.0 - 13, 44, 28);
    const QPointF lens = body.center();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(150, 150, 150));
    p.drawRoundedRect(body, 4, 4);
    p.drawRect(QRectF(body.left() + 6, body.top() - 5, 12, 5));
    const bool covered = e.kind == kKindCameraCovered;
    const bool over = e.kind == kKindCameraBack || e.ended;
    // The lens is black only while the camera is still covered; afterwards it gets its normal blue
    // back.
    p.setBrush(covered && !over ? QColor(0, 0, 0) : QColor(90, 140, 200));
    p.drawEllipse(lens, 9, 9);
    // What happened, in orange; once it is over, dimmed beside the check mark.
    const QColor happened = over ? QColor(110, 90, 60) : QColor(230, 150, 40);
    if (e.kind == kKindCameraLost) {
        p.setPen(QPen(QColor(230, 40, 40), 5, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(body.left() - 2, body.top() - 6), QPointF(body.right() + 2, body.bottom() + 6));
        p.drawLine(QPointF(body.right() + 2, body.top() - 6), QPointF(body.left() - 2, body.bottom() + 6));
    } else if (covered) {
        // A hand over the lens.
        p.setBrush(happened);
        p.drawRoundedRect(QRectF(lens.x() - 14, lens.y() - 16, 28, 22), 6, 6);
    } else if (e.kind == kKindCameraMoved) {
        // The camera turned: an arrow round it.
        p.setPen(QPen(happened, 4, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        const QRectF around = body.adjusted(-8, -10, 8, 10);
        // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock:
        // this one starts at 30 degrees and runs over the top to 150.
        p.drawArc(around, 30 * 16, 120 * 16);
        // The arrow's tip sits half-way from the centre to the left edge: the box is 44 + 16 = 60
        // wide, so 15 to the left.
        const QPointF tip(around.center().x() - around.width() / 2 * 0.5, around.top() + 2);
        p.drawLine(tip, tip + QPointF(7, -4));
        p.drawLine(tip, tip + QPointF(6, 6));
    }
    if (over) {
        // Back to normal: a check mark.
        p.setPen(QPen(QColor(60, 200, 80), 5, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(W - 30, H - 20), QPointF(W - 22, H - 11));
        p.drawLine(QPointF(W - 22, H - 11), QPointF(W - 8, H - 30));
    }
    return icon;
}

// Has three outcomes: nothing for an event that was never checked, the unconfirmed mark, or the
// confirmation with its classes when the line names some.
QString EventConfirmationText(const EventRecord& e)
{
    if (!e.checked)
        return {};
    if (!e.confirmed)
        return QString::fromUtf8(kEventUnconfirmedMark);
    const QString classes = ConfirmedClassesText(e);
    return classes.isEmpty() ? QString::fromUtf8(kEventConfirmedMark) : QString::fromUtf8(kEventConfirmedClasses).arg(classes);
}

// Reads a picture from disk, scaled to fit box; every failure gives a null image. It returns a
// QImage, which unlike a QPixmap may be made outside the user-interface thread, because the
// loader's thread calls it.
QImage LoadThumbnail(const std::string& path, QSize box)
{
    // O_NONBLOCK: a FIFO is not waited for; O_NOFOLLOW: a link is not followed; fstat then says
    // whether it is a regular file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return {};
    struct stat st {};
    QByteArray bytes;
    // The size is checked before the buffer is made, so an oversized file costs no memory.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && st.st_size <= kMaxPictureBytes) {
        bytes.resize(static_cast<qsizetype>(st.st_size));
        qsizetype done = 0;
        // A read may return fewer bytes than asked or be interrupted by a signal, so it is
        // repeated until the size seen by fstat is reached.
        while (done < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + done, static_cast<size_t>(bytes.size() - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += n;
        }
        // If the file shrank meanwhile or a read failed, only the bytes that really arrived are
        // handed to the decoder.
        bytes.resize(done);
    }
    ::close(fd);
    if (bytes.isEmpty())
        return {};
    QBuffer buffer(&bytes);
    QImageReader reader(&buffer);
    const QSize size = reader.size();
    // Set before reading, so the reader delivers the small size directly. A picture of 1920 by
    // 1080 in a box of 160 by 120 comes out as 160 by 90.
    if (size.isValid())
        reader.setScaledSize(size.scaled(box, Qt::KeepAspectRatio));
    return reader.read();
}

ThumbnailLoader::ThumbnailLoader(QSize box, Deliver deliver)
    : m_box(box), m_deliver(std::move(deliver)), m_thread([this] { Run(); })
{
}

// Waits for at most the picture being loaded: requests still in the queue are given up without a
// delivery.
ThumbnailLoader::~ThumbnailLoader()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void ThumbnailLoader::Request(const QString& path)
{
    QString dropped;
    {
        std::lock_guard lock(m_mutex);
        m_waiting.push_back(path);
        // While the user scrolls fast, requests pile up for rows long out of sight; the oldest one
        // gives way once the limit is passed.
        if (m_waiting.size() > kMaxWaiting) {
            dropped = m_waiting.front();
            m_waiting.pop_front();
        }
    }
    m_wake.notify_all();
    // Reported outside the lock, on the caller's thread. The receiver has to learn of it, or it
    // would go on waiting for a picture that never comes.
    if (!dropped.isNull())
        m_deliver(dropped, {}, true);
}

void ThumbnailLoader::Run()
{
    for (;;) {
        QString path;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [&] { return m_stop || !m_waiting.empty(); });
            // Checked before the queue, unlike in EventDeleter: thumbnails not yet loaded are
            // worth nothing at the end.
            if (m_stop)
                return;
            path = std::move(m_waiting.back());   // the rows shown last first
            m_waiting.pop_back();
        }
        m_deliver(path, LoadThumbnail(path.toStdString(), m_box), false);
    }
}

// The log line goes first, then the clip, then the picture, and the first failure skips the rest.
// If the log cannot be rewritten, both files stay, so no line is left naming a clip deleted here.
bool DeleteEvent(const EventDeletion& d, std::string& error)
{
    bool ok = RemoveEventFromLog(EventLogPath(d.folder), d.event.clip, error);
    ok = ok && (!d.clip || RemoveFile(d.folder, d.event.clip, error));
    ok = ok && (!d.picture || d.event.picture.empty() || RemoveFile(d.folder, d.event.picture, error));
    return ok;
}

EventDeleter::EventDeleter(Done done) : m_done(std::move(done)), m_thread([this] { Run(); }) {}

// Blocks until every deletion already asked for has been carried out, which can take a while with
// a large log.
EventDeleter::~EventDeleter()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void EventDeleter::Delete(EventDeletion deletion)
{
    {
        std::lock_guard lock(m_mutex);
        m_waiting.push_back(std::move(deletion));
    }
    m_wake.notify_all();
}

void EventDeleter::Run()
{
    for (;;) {
        EventDeletion deletion;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [&] { return m_stop || !m_waiting.empty(); });
            // Reached with an empty queue only when stopping, since the wait otherwise ends with a
            // deletion to do. Testing the queue and not m_stop is what lets the remaining ones
            // finish.
            if (m_waiting.empty())
                return;   // stopping, and every deletion asked is done
            deletion = std::move(m_waiting.front());
            m_waiting.pop_front();
        }
        std::string error;
        const bool ok = DeleteEvent(deletion, error);
        // Called without the lock and on this thread; the receiver has to pass the result on to
        // its own.
        m_done(deletion, ok, error);
    }
}

// The caches hold up to 4096 parsed lines and 400 thumbnails, as each entry is inserted with the
// default cost of one. What they evict is read or requested again when its row is next needed.
EventListModel::EventListModel(QObject* parent)
    : QAbstractListModel(parent), m_records(4096), m_thumbnails(400), m_blank(kThumbWidth, kThumbHeight)
{
    m_blank.fill(Qt::black);
    m_loader = std::make_unique<ThumbnailLoader>(
        QSize(kThumbWidth, kThumbHeight), [this](const QString& path, const QImage& image, bool dropped) {
            // On the loader's thread (or the user-interface thread, for a dropped request): the
            // model takes it on its own thread; the loader ends before the model does.
            QMetaObject::invokeMethod(this, [this, path, image, dropped] { Thumbnailed(path, image, dropped); },
                                      Qt::QueuedConnection);
        });
}

// Joins the loader's thread while the rest of the model still exists, because its callback posts
// to this object. Calls still queued are dropped with the object.
EventListModel::~EventListModel() { m_loader.reset(); }

// Empties the model for a log about to be read. The rows stay away until the first update arrives
// through Apply.
void EventListModel::SetFolder(const std::string& folder)
{
    beginResetModel();
    // The same folder keeps its thumbnails and greyed rows. For another one, emptying m_asked also
    // makes Thumbnailed ignore pictures that are still on their way from the old folder.
    if (folder != m_folder) {
        m_thumbnails.clear();
        m_asked.clear();
        m_deleting.clear();
    }
    m_folder = folder;
    m_file.reset();
    m_rows.clear();
    m_confirmed.clear();
    m_records.clear();
    m_complete = false;
    m_problem.clear();
    m_deleted.clear();
    endResetModel();
}

// Takes an update in one of two ways: a reset replaces file and rows at once, anything else adds
// newer lines at the top and older ones at the bottom. Both the full and the confirmed list are
// kept up to date, whichever is shown.
void EventListModel::Apply(EventLogUpdate update)
{
    m_complete = update.complete;
    m_problem = update.problem;
    if (update.reset) {
        beginResetModel();
        m_file = std::move(update.file);
        m_records.clear();
        const auto fill = [](std::deque<uint64_t>& rows, const std::vector<uint64_t>& appended,
                             const std::vector<uint64_t>& older) {
            // Appended lines come oldest first and older ones newest first. With 300, 400 appended
            // and 200, 100 older, the rows become 400, 300, 200, 100, the falling order
            // RowOfOffset depends on.
            rows.assign(appended.rbegin(), appended.rend());
            rows.insert(rows.end(), older.begin(), older.end());
        };
        fill(m_rows, update.appended, update.older);
        fill(m_confirmed, update.appendedConfirmed, update.olderConfirmed);
        m_deleted.clear();   // the log as it is now: their lines are gone
        endResetModel();
        return;
    }
    AddOnTop(m_rows, update.appended);
    AddOnTop(m_confirmed, update.appendedConfirmed);
    AddBelow(m_rows, update.older);
    AddBelow(m_confirmed, update.olderConfirmed);
}

void EventListModel::AddOnTop(std::deque<uint64_t>& rows, const std::vector<uint64_t>& appended)
{
    if (appended.empty())
        return;
    // Compared by address: only the list on show may announce new rows to the view, while the
    // other one grows silently until the filter is switched.
    const bool shown = &rows == &Shown();
    if (shown)
        beginInsertRows({}, 0, static_cast<int>(appended.size()) - 1);
    // Pushed one by one, the last and newest line ends up in row 0.
    for (const uint64_t offset : appended)
        rows.push_front(offset);
    if (shown)
        endInsertRows();
}

void EventListModel::AddBelow(std::deque<uint64_t>& rows, const std::vector<uint64_t>& older)
{
    if (older.empty())
        return;
    const bool shown = &rows == &Shown();
    const int first = static_cast<int>(rows.size());
    if (shown)
        beginInsertRows({}, first, first + static_cast<int>(older.size()) - 1);
    rows.insert(rows.end(), older.begin(), older.end());
    if (shown)
        endInsertRows();
}

void EventListModel::SetOnlyConfirmed(bool only)
{
    if (only == m_onlyConfirmed)
        return;
    beginResetModel();
    m_onlyConfirmed = only;   // the cached lines and thumbnails go by offset and path: they stay
    endResetModel();
}

std::optional<uint64_t> EventListModel::OffsetAt(int row) const
{
    const std::deque<uint64_t>& rows = Shown();
    if (row < 0 || static_cast<size_t>(row) >= rows.size())
        return std::nullopt;
    return rows[static_cast<size_t>(row)];
}

// Goes from row to offset to cached record, and reads the line from the log only if the cache
// lacks it. Empty for a row out of range, before a log has been read, and for a line that cannot
// be read or parsed.
std::optional<EventRecord> EventListModel::EventAt(int row) const
{
    const std::deque<uint64_t>& rows = Shown();
    if (row < 0 || static_cast<size_t>(row) >= rows.size() || !m_file)
        return std::nullopt;
    const uint64_t offset = rows[static_cast<size_t>(row)];
    // A copy is returned because the cache owns its entries and may delete this one at the next
    // insert.
    if (const EventRecord* cached = m_records.object(offset))
        return *cached;
    // A camera's line reads as its kind (the scan indexes those lines too).
    const std::optional<std::string> line = m_file->ReadLine(offset);
    std::optional<EventRecord> event = line ? ParseLogLine(*line) : std::nullopt;
    // Only a line that could be parsed is cached; one that failed is tried again at the next call.
    if (event)
        m_records.insert(offset, new EventRecord(*event));
    return event;
}

// Searches by halving, which works because the offsets fall from row to row. In 400, 300, 200 the
// offset 300 gives row 1; 250 stops at 200, which differs, and gives -1.
int EventListModel::RowOfOffset(uint64_t offset) const
{
    const std::deque<uint64_t>& rows = Shown();
    const auto it = std::lower_bound(rows.begin(), rows.end(), offset, std::greater<>());
    return it != rows.end() && *it == offset ? static_cast<int>(it - rows.begin()) : -1;
}

int EventListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(Shown().size());
}

// Returns the cached thumbnail, or a null one after asking the loader for it. The answer arrives
// later in Thumbnailed, which repaints the row.
QPixmap EventListModel::PictureOf(int row, const std::string& picture) const
{
    const QString path = Local(PathInFolder(m_folder, picture));
    if (QPixmap* cached = m_thumbnails.object(path))
        return *cached;
    // The view asks again at every paint, so a path already on its way must not be requested
    // twice.
    if (!m_asked.contains(path)) {
        // The line's offset is remembered and not the row, since rows shift when events are added
        // before the picture arrives.
        m_asked.insert(path, Shown()[static_cast<size_t>(row)]);
        m_loader->Request(path);
    }
    return {};
}

QPixmap EventListModel::Thumbnail(int row, const EventRecord& e) const
{
    if (IsCameraKind(e.kind)) {
        // Its own picture; a tamper's start with the pass's picture shows that, the camera drawn
        // small in its corner.
        QPixmap icon = CameraRowIcon(e);
        const QPixmap picture = e.picture.empty() ? QPixmap() : PictureOf(row, e.picture);
        // Copies of a pixmap share its cache key, so this recognises the blank stored by
        // Thumbnailed for a picture that could not be loaded. The plain icon is shown then, as it
        // is while loading.
        if (picture.isNull() || picture.cacheKey() == m_blank.cacheKey())
            return icon;
        // A copy, because m_blank also stands in for other rows and must stay black.
        QPixmap shown = m_blank.copy();
        QPainter p(&shown);
        p.drawPixmap((kThumbWidth - picture.width()) / 2, (kThumbHeight - picture.height()) / 2, picture);
        p.drawPixmap(QRect(0, 0, kThumbWidth / 3, kThumbHeight / 3), icon);
        return shown;
    }
    if (e.picture.empty())
        return m_blank;
    const QPixmap picture = PictureOf(row, e.picture);
    return picture.isNull() ? m_blank : picture;
}

void EventListModel::Thumbnailed(const QString& path, const QImage& image, bool dropped)
{
    const auto asked = m_asked.find(path);
    if (asked == m_asked.end())
        return;   // of another folder
    const uint64_t offset = asked.value();
    m_asked.erase(asked);
    // A picture that failed to load is stored as the blank, which keeps each paint from asking for
    // it again. A dropped one is not stored, so the next paint asks anew.
    if (!dropped)
        m_thumbnails.insert(path, new QPixmap(image.isNull() ? m_blank : QPixmap::fromImage(image)));
    // The row is looked up now; it is -1 when the event has left the list on show. The thumbnail
    // stays cached in that case too.
    const int row = RowOfOffset(offset);
    if (row >= 0 && !dropped)
        emit dataChanged(index(row), index(row), {Qt::DecorationRole});
}

void EventListModel::RepaintAll()
{
    // All rows and all roles: a row's grey comes from its flags, and the clip's row number is not
    // known here.
    if (rowCount() > 0)
        emit dataChanged(index(0), index(rowCount() - 1));
}

void EventListModel::Deleting(const std::string& clip)
{
    m_deleting.insert(clip);
    RepaintAll();
}

// The line still stands in the rows until the log is read again, so the clip moves to a second
// set, which keeps its row grey. A reset in Apply empties that set.
void EventListModel::Deleted(const std::string& clip)
{
    m_deleting.erase(clip);
    m_deleted.insert(clip);
}

// The deletion failed: the event stays in the log and its row becomes usable again.
void EventListModel::Kept(const std::string& clip)
{
    m_deleting.erase(clip);
    RepaintAll();
}

Qt::ItemFlags EventListModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemNeverHasChildren;
    // The flags are asked for often; unless something is being deleted they are answered without
    // touching a line of the log.
    if (!m_deleting.empty() || !m_deleted.empty()) {
        const std::optional<EventRecord> e = EventAt(index.row());
        if (e && IsDeleting(e->clip))
            flags &= ~Qt::ItemIsEnabled;
    }
    return flags;
}

QVariant EventListModel::data(const QModelIndex& index, int role) const
{
    // Other roles are turned away before EventAt, which might have to read the disk.
    if (index.column() != 0 || (role != Qt::DisplayRole && role != Qt::DecorationRole && role != Qt::ToolTipRole))
        return {};
    const std::optional<EventRecord> e = EventAt(index.row());
    if (!e)
        return {};
    switch (role) {
    case Qt::DisplayRole: {
        if (IsCameraKind(e->kind))
            return CameraRowText(*e);
        const QString confirmation = EventConfirmationText(*e);
        return confirmation.isEmpty() ? EventRowText(*e) : EventRowText(*e) + QStringLiteral("\n") + confirmation;
    }
    case Qt::DecorationRole:
        return Thumbnail(index.row(), *e);
    default:
        return IsCameraKind(e->kind) ? QString::fromStdString(CameraEventText(*e)) : DisplayFileName(e->clip);
    }
}

// A list whose rows are all equally high. Its scroll bar counts rows instead of pixels, so a
// position follows from a multiplication and a log of any length needs no layout of its rows.
EventListView::EventListView(QWidget* parent) : QAbstractItemView(parent)
{
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    setIconSize(QSize(EventListModel::kThumbWidth, EventListModel::kThumbHeight));
    setItemDelegate(new QStyledItemDelegate(this));
    viewport()->setAttribute(Qt::WA_Hover);
    MeasureRows();
}

void EventListView::MeasureRows()
{
    // The picture beside up to three lines of text (the third for a confirmation), with the
    // style's margins of an item.
    const int margin = style()->pixelMetric(QStyle::PM_FocusFrameVMargin, nullptr, this) + 1;
    // With a picture 90 high, lines of 20 and a margin of 3, this gives max(90, 60) + 6 + 4 = 100.
    m_rowHeight = std::max(iconSize().height(), 3 * fontMetrics().lineSpacing()) + 2 * margin + 4;
}

void EventListView::changeEvent(QEvent* event)
{
    QAbstractItemView::changeEvent(event);
    // Row height depends on font and style, and the scroll range depends on the row height, so
    // both are worked out again in that order.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        MeasureRows();
        updateGeometries();
        viewport()->update();
    }
}

int EventListView::Rows() const { return model() ? model()->rowCount(rootIndex()) : 0; }

// Counts whole rows only: 350 pixels with rows of 100 hold 3. It is at least one, so paging moves
// even in a very low window.
int EventListView::RowsShown() const { return std::max(1, viewport()->height() / m_rowHeight); }

int EventListView::TopRow() const { return verticalScrollBar()->value(); }

int EventListView::verticalOffset() const { return TopRow() * m_rowHeight; }

// In viewport coordinates: with row 3 on top and rows of 100, row 5 begins at 200. Rows above the
// top get a negative position.
QRect EventListView::visualRect(const QModelIndex& index) const
{
    if (!index.isValid() || index.parent() != rootIndex())
        return {};
    return QRect(0, (index.row() - TopRow()) * m_rowHeight, viewport()->width(), m_rowHeight);
}

QModelIndex EventListView::indexAt(const QPoint& point) const
{
    // A negative y has to be refused before dividing: -1 / 100 is 0 in C++ and would name the top
    // row.
    if (!model() || point.y() < 0 || point.x() < 0 || point.x() >= viewport()->width())
        return {};
    const int row = TopRow() + point.y() / m_rowHeight;
    return row < Rows() ? model()->index(row, 0, rootIndex()) : QModelIndex();
}

// Works out which row must be on top to satisfy the hint. The scroll bar limits the result to its
// range, so values before the first or beyond the last position need no check here.
void EventListView::scrollTo(const QModelIndex& index, ScrollHint hint)
{
    if (!index.isValid())
        return;
    const int row = index.row(), shown = RowsShown(), top = TopRow();
    int next = top;
    switch (hint) {
    case PositionAtTop:
        next = row;
        break;
    case PositionAtBottom:
        // With 4 rows shown, row 10 is at the bottom when row 7 is on top.
        next = row - shown + 1;
        break;
    case PositionAtCenter:
        next = row - shown / 2;
        break;
    case EnsureVisible:
        if (row < top)
            next = row;
        else if (row >= top + shown)
            next = row - shown + 1;
        break;
    }
    verticalScrollBar()->setValue(next);
}

QModelIndex EventListView::moveCursor(CursorAction action, Qt::KeyboardModifiers)
{
    const int rows = Rows();
    if (rows == 0)
        return {};
    const QModelIndex current = currentIndex();
    // Without a current row the count starts at -1, so moving down lands on row 0; moving up gives
    // -2, which the clamp below turns into 0 as well.
    const int row = current.isValid() ? current.row() : -1;
    int next = row;
    switch (action) {
    case MoveUp:
    case MovePrevious:
        next = row - 1;
        break;
    case MoveDown:
    case MoveNext:
        next = row + 1;
        break;
    case MovePageUp:
        next = row - RowsShown();
        break;
    case MovePageDown:
        next = row + RowsShown();
        break;
    case MoveHome:
        next = 0;
        break;
    case MoveEnd:
        next = rows - 1;
        break;
    default:
        // The list has one column, so moves to the left and right leave the current row where it
        // is.
        return current;
    }
    return model()->index(std::clamp(next, 0, rows - 1), 0, rootIndex());
}

void EventListView::setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command)
{
    const QRect r = rect.normalized();
    const int rows = Rows();
    if (rows == 0 || r.bottom() < 0)
        return;
    // The rectangle is in viewport coordinates and includes its bottom line. With row 3 on top and
    // rows of 100, a span from 50 to 249 covers rows 3 to 5.
    const int first = TopRow() + std::max(0, r.top()) / m_rowHeight;
    const int last = std::min(rows - 1, TopRow() + r.bottom() / m_rowHeight);
    if (first > last)
        return;
    selectionModel()->select(QItemSelection(model()->index(first, 0, rootIndex()), model()->index(last, 0, rootIndex())),
                             command);
}

QRegion EventListView::visualRegionForSelection(const QItemSelection& selection) const
{
    QRegion region;
    // One row more than the whole ones is counted, to include the row cut off at the lower edge.
    const int top = TopRow(), bottom = top + RowsShown();
    for (const QItemSelectionRange& range : selection) {
        if (range.parent() != rootIndex())
            continue;
        // A selected range is cut to the rows in sight, so its size does not matter.
        const int first = std::max(range.top(), top), last = std::min(range.bottom(), bottom);
        if (first <= last)
            region += QRect(0, (first - top) * m_rowHeight, viewport()->width(), (last - first + 1) * m_rowHeight);
    }
    return region;
}

void EventListView::updateGeometries()
{
    QScrollBar* bar = verticalScrollBar();
    const int shown = RowsShown();
    // The highest value is the top row at which the last row is still fully in sight: 10 rows with
    // 4 shown allow 0 to 6.
    bar->setRange(0, std::max(0, Rows() - shown));
    bar->setPageStep(shown);
    bar->setSingleStep(1);
    horizontalScrollBar()->setRange(0, 0);
    QAbstractItemView::updateGeometries();
}

void EventListView::rowsInserted(const QModelIndex& parent, int start, int end)
{
    QAbstractItemView::rowsInserted(parent, start, end);
    if (parent != rootIndex())
        return;
    // Read before the range changes. The range has to grow first, or the scroll bar would cut off
    // the new value set below.
    const int top = TopRow();
    updateGeometries();
    // Rows that come above those shown push them down by as many: the view follows them.
    if (top > 0 && start <= top)
        verticalScrollBar()->setValue(top + end - start + 1);
    viewport()->update();
}

// The default would have the offset handled in pixels by the subclass; here the value counts rows,
// so everything in sight is simply painted anew.
void EventListView::scrollContentsBy(int, int) { viewport()->update(); }

void EventListView::paintEvent(QPaintEvent* event)
{
    if (!model())
        return;
    QPainter painter(viewport());
    const int rows = Rows(), top = TopRow();
    const QModelIndex current = currentIndex();
    // Taken from the mouse's real position at each paint, so the highlight is right even after the
    // rows moved under a resting mouse.
    const QModelIndex hover = viewport()->underMouse() ? indexAt(viewport()->mapFromGlobal(QCursor::pos())) : QModelIndex();
    // Starts at the top row and stops at the lower edge, so only lines in sight are read from the
    // log, however many events there are.
    for (int row = top, y = 0; row < rows && y < viewport()->height(); ++row, y += m_rowHeight) {
        const QRect rect(0, y, viewport()->width(), m_rowHeight);
        if (!event->region().intersects(rect))
            continue;
        const QModelIndex index = model()->index(row, 0, rootIndex());
        QStyleOptionViewItem option;
        initViewItemOption(&option);
        option.rect = rect;
        option.decorationSize = iconSize();
        option.decorationPosition = QStyleOptionViewItem::Left;
        option.displayAlignment = Qt::AlignLeft | Qt::AlignVCenter;
        option.showDecorationSelected = true;
        // A row being deleted loses its enabled flag in the model and is drawn grey through the
        // palette group chosen below.
        const bool enabled = isEnabled() && (model()->flags(index) & Qt::ItemIsEnabled);
        if (enabled)
            option.state |= QStyle::State_Enabled;
        else
            option.state &= ~QStyle::State_Enabled;
        option.palette.setCurrentColorGroup(!enabled ? QPalette::Disabled
                                            : isActiveWindow() ? QPalette::Active : QPalette::Inactive);
        if (selectionModel() && selectionModel()->isSelected(index))
            option.state |= QStyle::State_Selected;
        if (index == current && hasFocus())
            option.state |= QStyle::State_HasFocus;
        if (index == hover)
            option.state |= QStyle::State_MouseOver;
        itemDelegateForIndex(index)->paint(&painter, option, index);
    }
}

CEventListDlg::CEventListDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QString::fromUtf8(kEventListCaption));
    setModal(false);
    m_model = new EventListModel(this);
    m_list = new EventListView(this);
    m_list->setObjectName(QStringLiteral("events"));
    m_list->setModel(m_model);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_count = new QLabel(this);
    m_count->setObjectName(QStringLiteral("count"));
    m_open = new QPushButton(QStringLiteral("再生(&P)"), this);
    m_open->setObjectName(QStringLiteral("open"));
    auto* folder = new QPushButton(QStringLiteral("フォルダを開く(&F)"), this);
    folder->setObjectName(QStringLiteral("folder"));
    m_delete = new QPushButton(QStringLiteral("削除(&D)"), this);
    m_delete->setObjectName(QStringLiteral("delete"));
    m_timeline = new QPushButton(QString::fromUtf8(kEventTimelineButton), this);
    m_timeline->setObjectName(QStringLiteral("timeline"));
    m_timeline->hide();   // until the copy says how its timeline opens
    auto* close = new QPushButton(QStringLiteral("閉じる"), this);
    close->setObjectName(QStringLiteral("close"));
    // Buttons in a dialog otherwise react to Enter, which the list needs for opening the selected
    // event.
    for (QPushButton* b : {m_open, folder, m_delete, m_timeline, close})
        b->setAutoDefault(false);
    m_onlyConfirmed = new QCheckBox(QString::fromUtf8(kEventOnlyConfirmed), this);
    m_onlyConfirmed->setObjectName(QStringLiteral("onlyConfirmed"));

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_open);
    buttons->addWidget(folder);
    buttons->addWidget(m_delete);
    buttons->addWidget(m_timeline);
    buttons->addStretch();
    buttons->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_count);
    layout->addWidget(m_onlyConfirmed);
    layout->addWidget(m_list, 1);
    layout->addLayout(buttons);
    resize(460, 480);

    connect(m_list, &QAbstractItemView::activated, this, [this] { OnOpenClip(); });
    connect(m_open, &QPushButton::clicked, this, [this] { OnOpenClip(); });
    connect(folder, &QPushButton::clicked, this, [this] { OnOpenFolder(); });
    connect(m_delete, &QPushButton::clicked, this, [this] { OnDelete(); });
    connect(m_timeline, &QPushButton::clicked, this, [this] { OnTimeline(); });
    connect(m_onlyConfirmed, &QCheckBox::toggled, this, [this](bool only) { OnOnlyConfirmed(only); });
    // Closing only hides the window: its folder, its rows and its threads stay as they are for the
    // next time.
    connect(close, &QPushButton::clicked, this, [this] { hide(); });
    m_watch = std::make_unique<PathWatch>(this, QStringLiteral("event list watch"), [this] { Reload(); });
    m_reader = std::make_unique<EventLogReader>(
        [this](EventLogUpdate update) {
            // On the reader's thread: handed to the user-interface thread; the reader ends before
            // the window does, and calls still queued then are dropped with the window.
            QMetaObject::invokeMethod(
                this, [this, update = std::move(update)]() mutable { Apply(std::move(update)); }, Qt::QueuedConnection);
        },
        true);   // the camera's lines are rows too
    // Connected after setModel, which gives the view a new selection model; a connection made
    // earlier would hang on the old one.
    connect(m_list->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] { UpdateButtons(); });
    m_deleter = std::make_unique<EventDeleter>([this](const EventDeletion& d, bool ok, const std::string& error) {
        // On the deleter's thread; it ends (every deletion done) before the window does.
        QMetaObject::invokeMethod(
            this, [this, d, ok, error] { Deleted(d, ok, error); }, Qt::QueuedConnection);
    });
    ShowCount();
}

CEventListDlg::~CEventListDlg()
{
    // Both threads post to this window, so they are joined before its members go. The deleter may
    // still have log rewrites to finish.
    m_deleter.reset();
    m_reader.reset();
}

void CEventListDlg::SetFolder(const std::string& folder)
{
    // A generation of zero means that no log has been opened yet, so the first call goes through
    // in full even if the folder's name equals the model's.
    if (m_generation != 0 && folder == m_model->Folder()) {
        Reload();
        return;
    }
    m_model->SetFolder(folder);
    // Updates carry the generation returned here. One from the previous log that is still queued
    // no longer matches and is ignored by Apply.
    m_generation = m_reader->SetPath(EventLogPath(folder));
    ShowCount();
    Watch();
}

void CEventListDlg::Watch()
{
    const std::string& folder = m_model->Folder();
    // The folder tells of a log that is created or renamed over, and of clips deleted; the log
    // of every append (watched afresh each time: a log renamed over keeps telling of the old).
    // A watch begun tells once when in place: what was appended before it is read then.
    m_watch->Watch({{Local(folder.empty() ? "." : folder)}, {Local(EventLogPath(folder))}, true, true});
}

void CEventListDlg::Reload()
{
    m_reader->Poke();
    Watch();
}

void CEventListDlg::Apply(EventLogUpdate update)
{
    if (update.generation != m_generation)
        return;   // of a folder shown before
    QScrollBar* bar = m_list->verticalScrollBar();
    if (update.reset) {
        // The log was replaced (an event deleted, the storage limit): the same event stays
        // selected and on top of the view where it is still there.
        const std::optional<EventRecord> selected = Selected();
        // The first pixel inside the viewport always belongs to the top row, if there is one.
        const QModelIndex topIndex = m_list->indexAt(QPoint(1, 1));
        // At the very top nothing is remembered, so that new events stay visible after the reset.
        const std::optional<EventRecord> top = bar->value() > 0 ? m_model->EventAt(topIndex.row()) : std::nullopt;
        // Taken before the model is reset, which clears the current index. It is where the search
        // for the same event begins.
        const int selectedRow = m_list->currentIndex().row();
        m_model->Apply(std::move(update));
        const auto find = [this](const std::optional<EventRecord>& event, int near) {
            constexpr int kReach = 256;
            if (!event || near < 0)
                return QModelIndex();
            // Looks outwards from the old place: from row 10 at 10, then 9 and 11, then 8 and 12.
            // A row outside the list reads as empty. The limit matters because each step may read
            // a line from the log.
            for (int d = 0; d <= kReach; ++d) {
                for (const int row : {near - d, near + d}) {
                    const std::optional<EventRecord> at = m_model->EventAt(row);
                    // A camera's lines have no clip: they are told apart by kind and time.
                    if (at && at->clip == event->clip && at->kind == event->kind && at->ended == event->ended &&
                        (!event->clip.empty() || (at->startMs == event->startMs && at->endMs == event->endMs)))
                        return m_model->index(row);
                }
            }
            return QModelIndex();
        };
        const QModelIndex selectedNow = find(selected, selectedRow);
        if (selectedNow.isValid())
            m_list->setCurrentIndex(selectedNow);
        // Adjusts the scroll range to the new number of rows at once; without it the scrolling
        // below would be limited by the old range.
        m_list->doItemsLayout();
        const QModelIndex topNow = find(top, topIndex.row());
        if (topNow.isValid())
            m_list->scrollTo(topNow, QAbstractItemView::PositionAtTop);
        else if (!top)
            bar->setValue(0);
    } else {
        // New events go on top; a view scrolled away from the top keeps showing the same rows.
        m_model->Apply(std::move(update));
    }
    ShowCount();
    UpdateButtons();
}

void CEventListDlg::UpdateButtons()
{
    const std::optional<EventRecord> e = Selected();
    const bool camera = e && IsCameraKind(e->kind);
    // A camera's line can be played only if it names a clip. With nothing selected both buttons
    // stay enabled, and their handlers simply return.
    m_open->setEnabled(!camera || !e->clip.empty());
    m_delete->setEnabled(!camera);
}

void CEventListDlg::ShowCount()
{
    QString text;
    // A log that cannot be read takes precedence over the counts, which would otherwise look like
    // a true result.
    if (!m_model->Problem().empty())
        text = QString::fromUtf8(kEventLogUnreadable).arg(Local(m_model->Problem()));
    else if (m_model->OnlyConfirmed())
        text = QString::fromUtf8(m_model->Complete() ? kEventConfirmedCountText : kEventConfirmedReadingText)
                   .arg(m_model->ConfirmedCount())
                   .arg(m_model->EventCount());
    else
        text = QString::fromUtf8(m_model->Complete() ? kEventCountText : kEventReadingText).arg(m_model->EventCount());
    m_count->setText(text);
}

std::optional<EventRecord> CEventListDlg::Selected() const
{
    const QModelIndex current = m_list->currentIndex();
    return current.isValid() ? m_model->EventAt(current.row()) : std::nullopt;
}

void CEventListDlg::OnOpenClip()
{
    const std::optional<EventRecord> e = Selected();
    if (!e)
        return;
    if (IsCameraKind(e->kind) && e->clip.empty()) {
        ShowMessage(this, QString::fromUtf8(kEventNoClip), {}, MessageIcon::None);
        return;
    }
    const std::string path = PathInFolder(m_model->Folder(), e->clip);
    struct stat st {};
    // Tested before the player is started, so a clip deleted in the meantime gets its own message
    // instead of a failure of the player.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        ShowMessage(this, QString::fromUtf8(kEventClipMissing) + "\n" + DisplayFileName(e->clip));
        return;
    }
    const QString name = DisplayFileName(e->clip);
    // Made absolute because the folder may be relative to the program's working directory, which
    // the opened program need not share.
    Open(QUrl::fromLocalFile(QFileInfo(Local(path)).absoluteFilePath()),
         QString::fromUtf8(kEventNoPlayer) + "\n" + name);
}

void CEventListDlg::OnOnlyConfirmed(bool only)
{
    // A call from code first moves the check box. Its signal calls this method again with box and
    // value equal, and that second call does the work.
    if (m_onlyConfirmed->isChecked() != only) {
        m_onlyConfirmed->setChecked(only);   // which comes back here
        return;
    }
    if (only == m_model->OnlyConfirmed())
        return;
    // The selected event is found among the new rows by its line's offset: no line is read.
    const QModelIndex current = m_list->currentIndex();
    const std::optional<uint64_t> selected = current.isValid() ? m_model->OffsetAt(current.row()) : std::nullopt;
    m_model->SetOnlyConfirmed(only);
    m_list->doItemsLayout();
    // Gives -1 when the selected event is not among the confirmed ones; the list then starts from
    // the top without a selection.
    const int row = selected ? m_model->RowOfOffset(*selected) : -1;
    if (row >= 0) {
        m_list->setCurrentIndex(m_model->index(row));
        m_list->scrollTo(m_model->index(row), QAbstractItemView::PositionAtCenter);
    } else {
        m_list->verticalScrollBar()->setValue(0);
    }
    ShowCount();
}

void CEventListDlg::SetTimelineOpener(std::function<void(std::optional<int64_t>)> opener)
{
    m_timelineOpener = std::move(opener);
    // The button exists from the start but shows only while there is something for it to call.
    m_timeline->setVisible(static_cast<bool>(m_timelineOpener));
}

void CEventListDlg::OnTimeline()
{
    if (!m_timelineOpener)
        return;
    const std::optional<EventRecord> e = Selected();
    // Without a selection the timeline opens with no time to go to.
    m_timelineOpener(e ? std::optional<int64_t>(e->startMs) : std::nullopt);
}

void CEventListDlg::OnOpenFolder()
{
    const std::string& folder = m_model->Folder();
    // An empty folder name stands for the working directory.
    const QString path = QFileInfo(Local(folder.empty() ? "." : folder)).absoluteFilePath();
    Open(QUrl::fromLocalFile(path), QString::fromUtf8(kEventNoFileManager) + "\n" + DisplayFileName(path.toStdString()));
}

void CEventListDlg::Open(const QUrl& url, const QString& failure)
{
    // An opener that was set replaces the desktop's, and the failure text is not used then.
    if (m_urlOpener) {
        m_urlOpener(url);
        return;
    }
    // The callback may run after the window is gone; the guarded pointer is null by then and no
    // message is shown.
    QPointer<CEventListDlg> self(this);
    OpenOnDesktop(url, QString::fromUtf8(kEventOpenerName), [self, failure] {
        if (self)
            OpenMessage(self, failure);
    });
}

void CEventListDlg::OnDelete()
{
    const std::optional<EventRecord> e = Selected();
    // A line of motion seen while disarmed names no clip: removing lines by an empty name would
    // take every such line with it.
    if (!e || e->clip.empty() || IsCameraKind(e->kind) || m_model->IsDeleting(e->clip))
        return;
    // While the question is open its event loop goes on, and the log may be reloaded or the
    // selection may move. The copy keeps the deletion to the event that was asked about.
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
    // The text contains names from the log, which must not be interpreted as markup.
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::No);
    if (box.exec() != QMessageBox::Yes)
        return;
    // Rewriting the log takes long with many events: it is done on the deleter's thread while
    // the row is shown greyed.
    m_model->Deleting(event.clip);
    ++m_deletionsRunning;
    m_deleter->Delete(EventDeletion{m_model->Folder(), event, ownClip, ownPicture});
}

void CEventListDlg::Deleted(const EventDeletion& d, bool ok, const std::string& error)
{
    --m_deletionsRunning;
    // The window may show another folder by now, and an equally named clip there must not be
    // greyed or released.
    if (d.folder == m_model->Folder()) {
        if (ok)
            m_model->Deleted(d.event.clip);   // greyed until the log without it is read
        else
            m_model->Kept(d.event.clip);
    }
    // Read again after a failure as well: the log line may already be gone when only a file could
    // not be removed.
    Reload();
    if (!ok)
        ShowMessage(this, QString::fromUtf8(kEventDeleteFailed) + "\n" + QString::fromStdString(error));
}
