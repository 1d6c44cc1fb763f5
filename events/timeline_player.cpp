/*
 * Plays one clip at a time through a GStreamer playbin and paints its pictures, with the event's
 * box over them. Play builds a pipeline and pauses it; the first ASYNC_DONE leads to the seek, and
 * the next one to playing. Pictures and messages arise on GStreamer's threads and reach the
 * widget's thread as queued calls. Each carries the serial of its clip, so whatever is left over
 * from an earlier clip is dropped.
 */
#include "timeline_player.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <QMetaObject>
#include <QPainter>
#include <QPointer>

#include <algorithm>
#include <cstring>

#include "gst_init.h"

// What the pipeline's threads know of the player: the widget and which clip they belong to.
// Freed with the appsink and the bus handler that hold it.
struct PlayerTap {
    TimelinePlayer* player;
    // Fixed when the clip is set up. The pipeline's threads read this copy and never m_serial,
    // which changes on the widget's thread.
    uint64_t serial;

    static void Free(gpointer data) { delete static_cast<PlayerTap*>(data); }

    // On the streaming thread: the picture as a 32-bit image, handed to the widget's thread.
    static GstFlowReturn NewSample(GstAppSink* sink, gpointer data)
    {
        auto* tap = static_cast<PlayerTap*>(data);
        GstSample* sample = gst_app_sink_pull_sample(sink);
        if (!sample)
            return GST_FLOW_OK;
        GstVideoInfo info;
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        GstMapInfo map;
        // The mapping is tried last, so only a successful one has to be undone. A picture that
        // fails here is skipped and the clip plays on.
        if (gst_video_info_from_caps(&info, gst_sample_get_caps(sample)) && buffer &&
            gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            const int width = GST_VIDEO_INFO_WIDTH(&info);
            const int height = GST_VIDEO_INFO_HEIGHT(&info);
            const int stride = GST_VIDEO_INFO_PLANE_STRIDE(&info, 0);
            QImage picture(width, height, QImage::Format_RGB32);
            // The buffer must hold every row at its stride before any is copied. Rows are copied
            // one by one because the stride of the buffer and that of the image may differ.
            if (!picture.isNull() && map.size >= static_cast<gsize>(stride) * static_cast<gsize>(height)) {
                for (int y = 0; y < height; ++y)
                    std::memcpy(picture.scanLine(y), map.data + static_cast<size_t>(stride) * y, static_cast<size_t>(width) * 4);
                // Copied out of the tap, which may be freed with its pipeline before the queued
                // call runs.
                TimelinePlayer* player = tap->player;
                const uint64_t serial = tap->serial;
                QMetaObject::invokeMethod(
                    player, [player, picture = std::move(picture), serial]() mutable { player->TakePicture(std::move(picture), serial); },
                    Qt::QueuedConnection);
            }
            gst_buffer_unmap(buffer, &map);
        }
        gst_sample_unref(sample);
        return GST_FLOW_OK;
    }

    // On whatever thread posts: the messages the player follows, handed to the widget's thread.
    static GstBusSyncReply BusSync(GstBus*, GstMessage* message, gpointer data)
    {
        auto* tap = static_cast<PlayerTap*>(data);
        const GstMessageType type = GST_MESSAGE_TYPE(message);
        if (type == GST_MESSAGE_ASYNC_DONE || type == GST_MESSAGE_EOS || type == GST_MESSAGE_ERROR) {
            // An error's text is taken out here, on the posting thread, because the message is
            // released before the queued call runs.
            QString text;
            if (type == GST_MESSAGE_ERROR) {
                GError* error = nullptr;
                gst_message_parse_error(message, &error, nullptr);
                text = QString::fromUtf8(error ? error->message : "");
                g_clear_error(&error);
            }
            TimelinePlayer* player = tap->player;
            const uint64_t serial = tap->serial;
            QMetaObject::invokeMethod(
                player, [player, type, text, serial] { player->OnMessage(static_cast<int>(type), text, serial); },
                Qt::QueuedConnection);
        }
        // A handler that drops a message owns it.
        gst_message_unref(message);
        // Nothing is left to pile up on the bus, which no one reads.
        return GST_BUS_DROP;
    }
};

TimelinePlayer::TimelinePlayer(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("player"));
    setMinimumSize(160, 120);
    // Qt then does not clear the widget before painting, so paintEvent has to fill all of it.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

TimelinePlayer::~TimelinePlayer() { Release(); }

void TimelinePlayer::Release()
{
    if (!m_pipeline)
        return;
    // Stops the streaming threads before the widget they hand pictures to can go.
    gst_element_set_state(m_pipeline, GST_STATE_NULL);
    if (GstBus* bus = gst_element_get_bus(m_pipeline)) {
        // Taking the handler off also frees the tap it held. Calls already queued to the widget
        // remain; they are turned away by the serial, which Play and Stop raise after this.
        gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
        gst_object_unref(bus);
    }
    gst_object_unref(m_pipeline);
    m_pipeline = nullptr;
}

// False only when the pipeline's elements cannot be made. A clip that cannot be played still gives
// true and shows as Failed, at once or when its error message arrives.
bool TimelinePlayer::Play(const std::string& path, int64_t offsetMs, std::optional<RECT> box)
{
    Release();
    ++m_serial;
    m_clip = path;
    m_offsetMs = std::max<int64_t>(offsetMs, 0);
    m_sought = false;
    m_box = box;
    m_problem.clear();
    {
        std::lock_guard lock(m_mutex);
        m_picture = QImage();
        m_pictures = 0;
    }
    // Each element is made only if the one before it was, so testing the last tells about all
    // three.
    GstElement* playbin = EnsureGStreamer() ? gst_element_factory_make("playbin", nullptr) : nullptr;
    GstElement* sink = playbin ? gst_element_factory_make("appsink", nullptr) : nullptr;
    GstElement* audio = sink ? gst_element_factory_make("fakesink", nullptr) : nullptr;
    if (!audio) {
        // A new element has only a floating reference; it is taken over and then let go, which
        // frees the element.
        for (GstElement* e : {playbin, sink})
            if (e)
                gst_object_unref(gst_object_ref_sink(e));
        m_problem = QString::fromUtf8(kTimelineNoPlayer);
        SetState(State::Failed);
        update();
        return false;
    }
    GstCaps* caps = gst_caps_from_string("video/x-raw,format=BGRx");
    // Pictures are let through at their time on the clock. When they are not taken fast enough,
    // the oldest of the two held is dropped and the pipeline does not wait.
    g_object_set(sink, "caps", caps, "sync", TRUE, "max-buffers", 2u, "drop", TRUE, nullptr);
    gst_caps_unref(caps);
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = &PlayerTap::NewSample;
    // The sink and the bus handler each get a tap of their own, since each frees the one it holds.
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, new PlayerTap{this, m_serial}, &PlayerTap::Free);
    // The sound is thrown away, but at the pace of the clock and not as fast as it can be decoded.
    g_object_set(audio, "sync", TRUE, nullptr);
    gchar* uri = gst_filename_to_uri(path.c_str(), nullptr);
    g_object_set(playbin, "uri", uri, "video-sink", sink, "audio-sink", audio, nullptr);
    g_free(uri);
    GstBus* bus = gst_element_get_bus(playbin);
    // Set before the first change of state, so that no message of the preroll is missed.
    gst_bus_set_sync_handler(bus, &PlayerTap::BusSync, new PlayerTap{this, m_serial}, &PlayerTap::Free);
    gst_object_unref(bus);
    m_pipeline = playbin;
    SetState(State::Starting);
    // Prerolled first, then sought (ASYNC_DONE), then played.
    if (gst_element_set_state(m_pipeline, GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE) {
        // The pipeline is kept until the next Release, so an error message may still follow and
        // put its own text in place of this one.
        m_problem = QString::fromUtf8(kTimelinePlayerFailed).arg(QString::fromStdString(path));
        SetState(State::Failed);
    }
    update();
    return true;
}

void TimelinePlayer::OnMessage(int type, QString text, uint64_t serial)
{
    if (serial != m_serial || !m_pipeline)
        return;   // of a clip played before
    switch (static_cast<GstMessageType>(type)) {
    case GST_MESSAGE_ASYNC_DONE:
        // Pausing can bring this message as well; only the one awaited while starting may set the
        // clip playing.
        if (m_state != State::Starting)
            break;
        // The flushing seek prerolls again and brings a second ASYNC_DONE, which finds m_sought
        // set and goes on to playing.
        if (!m_sought) {
            m_sought = true;
            // A moment past the clip's end (an event longer than its clip) shows its last second.
            gint64 duration = 0;
            // For a clip of 20 s, an offset of 25000 becomes 19000. One of 600 ms gives 0, and no
            // seek is made. When the length is unknown the offset stays as asked.
            if (gst_element_query_duration(m_pipeline, GST_FORMAT_TIME, &duration) && duration > 0 &&
                m_offsetMs * static_cast<int64_t>(GST_MSECOND) >= duration)
                m_offsetMs = std::max<int64_t>(duration / static_cast<int64_t>(GST_MSECOND) - 1000, 0);
            // A seek that is refused falls through, and the clip plays from its beginning.
            if (m_offsetMs > 0 &&
                gst_element_seek_simple(m_pipeline, GST_FORMAT_TIME,
                                        static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
                                        m_offsetMs * GST_MSECOND))
                break;   // played when the seek is done
        }
        gst_element_set_state(m_pipeline, GST_STATE_PLAYING);
        SetState(State::Playing);
        break;
    case GST_MESSAGE_EOS:
        SetState(State::Ended);
        break;
    case GST_MESSAGE_ERROR:
        m_problem = QString::fromUtf8(kTimelinePlayerFailed).arg(text);
        // Stopped but not released: m_pipeline stays set until the next Play or Stop, and the
        // Failed state keeps TogglePause and PositionMs from using it.
        gst_element_set_state(m_pipeline, GST_STATE_NULL);
        SetState(State::Failed);
        update();
        break;
    default:
        break;
    }
}

void TimelinePlayer::Stop()
{
    Release();
    // Without a new serial, a picture already queued would come up again after the widget was
    // emptied.
    ++m_serial;
    m_clip.clear();
    m_box.reset();
    {
        std::lock_guard lock(m_mutex);
        m_picture = QImage();
        m_pictures = 0;
    }
    SetState(State::Idle);
    update();
}

void TimelinePlayer::TogglePause()
{
    if (!m_pipeline)
        return;
    if (m_state == State::Playing) {
        gst_element_set_state(m_pipeline, GST_STATE_PAUSED);
        SetState(State::Paused);
    } else if (m_state == State::Paused) {
        gst_element_set_state(m_pipeline, GST_STATE_PLAYING);
        SetState(State::Playing);
    } else if (m_state == State::Ended) {
        // Again from the moment first asked for.
        m_sought = false;
        SetState(State::Starting);
        // m_offsetMs was brought inside the clip when it first started, so it needs no second
        // check against the length.
        gst_element_seek_simple(m_pipeline, GST_FORMAT_TIME,
                                static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
                                m_offsetMs * GST_MSECOND);
        // Set again so that the ASYNC_DONE to come goes straight to playing. The state is already
        // Starting, which that message requires.
        m_sought = true;
        gst_element_set_state(m_pipeline, GST_STATE_PAUSED);
    }
}

void TimelinePlayer::SetState(State state)
{
    if (state == m_state)
        return;
    // Stored before the callback, which may ask for the new state. Setting the same state again
    // tells no one.
    m_state = state;
    if (m_changed)
        m_changed();
}

std::optional<int64_t> TimelinePlayer::PositionMs() const
{
    if (!m_pipeline || m_state == State::Idle || m_state == State::Failed)
        return std::nullopt;
    gint64 position = 0;
    // The query can fail while the clip is not yet prerolled; the position is then unknown, not
    // zero.
    if (!gst_element_query_position(m_pipeline, GST_FORMAT_TIME, &position) || position < 0)
        return std::nullopt;
    return position / static_cast<gint64>(GST_MSECOND);
}

QImage TimelinePlayer::Picture() const
{
    std::lock_guard lock(m_mutex);
    // A QImage copy shares its pixels, so the lock is held only briefly and painting is done
    // without it.
    return m_picture;
}

int TimelinePlayer::Pictures() const
{
    std::lock_guard lock(m_mutex);
    return m_pictures;
}

void TimelinePlayer::TakePicture(QImage picture, uint64_t serial)
{
    if (serial != m_serial)
        return;
    {
        std::lock_guard lock(m_mutex);
        m_picture = std::move(picture);
        ++m_pictures;
    }
    // Several pictures taken before the next paint lead to one paint, of the last of them.
    update();
}

void TimelinePlayer::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    const QImage picture = Picture();
    if (!picture.isNull()) {
        // The picture keeps its shape and is centred: 1920x1080 in a widget of 800x600 becomes
        // 800x450 with 75 black rows above and below.
        QSize size = picture.size().scaled(this->size(), Qt::KeepAspectRatio);
        const QRect target(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size);
        painter.drawImage(target, picture);
        if (m_box) {
            // The event's largest box, in the clip's picture, scaled with it.
            const double sx = static_cast<double>(target.width()) / picture.width();
            const double sy = static_cast<double>(target.height()) / picture.height();
            // The box is in the clip's pixels, so it is scaled and then moved by the target's
            // corner. In that example the scale is 800/1920, and a corner at (480, 240) is drawn
            // at (200, 175).
            const QRectF box(target.left() + m_box->left * sx, target.top() + m_box->top * sy,
                             (m_box->right - m_box->left) * sx, (m_box->bottom - m_box->top) * sy);
            painter.setPen(QPen(QColor(255, 0, 0), 2));
            painter.setBrush(Qt::NoBrush);
            painter.drawRect(box);
        }
    }
}
