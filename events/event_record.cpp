/*
 * Turns event records into single lines of compact JSON and back, and builds the times, picture
 * names and Japanese sentences that go with them. Writing starts at FormatEventLine, which sends
 * camera kinds to a shorter form and gives motion events the full set of fields. Reading parses
 * the JSON once, and the kind then decides which field reader gets the object. A line that breaks
 * a required rule yields no record, not a half-filled one. The functions share no state, so what
 * the writers put out and what the readers demand have to be changed together.
 */
#include "event_record.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>

namespace {

// These two words are the ones ParseMotion accepts; a line with another trigger kind is refused
// there.
const char* TriggerName(EventTrigger trigger) { return trigger == EventTrigger::MovingRate ? "rate" : "objects"; }

// JSON numbers arrive as doubles, so a whole number in range has to be proved: 2.5 becomes 2 when
// cast, differs from the original and is refused. The range test comes first because casting a
// double too large for the integer type is undefined. A missing key is no double and gives
// nothing.
std::optional<int32_t> IntField(const QJsonObject& o, const char* key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isDouble())
        return std::nullopt;
    const double d = v.toDouble();
    if (d < INT32_MIN || d > INT32_MAX || d != static_cast<double>(static_cast<int64_t>(d)))
        return std::nullopt;
    return static_cast<int32_t>(d);
}

}  // namespace

std::string FormatLocalIsoTime(int64_t msSinceEpoch)
{
    // The C library's local time rather than Qt's time zones, which are gone while the process
    // exits (the last event is written then when the X server goes away).
    const int64_t seconds = msSinceEpoch >= 0 ? msSinceEpoch / 1000 : -((-msSinceEpoch + 999) / 1000);
    // The seconds above are rounded down, not towards zero, so this stays within 0 to 999 before
    // 1970 too: -1 ms gives second -1 and 999 ms.
    const int ms = static_cast<int>(msSinceEpoch - seconds * 1000);
    const time_t t = static_cast<time_t>(seconds);
    // A time that localtime_r cannot convert gives an empty text, which ParseIsoTime refuses when
    // the line is read back.
    struct tm local {};
    if (!localtime_r(&t, &local))
        return {};
    // An explicit offset, so the text names one moment also where "local" changes (DST).
    const long offset = local.tm_gmtoff;
    // The sign is printed on its own, so the division works on the magnitude: an offset of -12600
    // seconds is 210 minutes and prints as -03:30.
    const long minutes = (offset < 0 ? -offset : offset) / 60;
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02ld:%02ld", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, ms, offset < 0 ? '-' : '+',
                  minutes / 60, minutes % 60);
    return text;
}

// The offset in the text fixes the moment, so a line reads the same after the machine's time zone
// changes. Text without an offset is taken by Qt as local time.
std::optional<int64_t> ParseIsoTime(const std::string& text)
{
    const QDateTime t = QDateTime::fromString(QString::fromStdString(text), Qt::ISODateWithMs);
    if (!t.isValid())
        return std::nullopt;
    return t.toMSecsSinceEpoch();
}

// Accepts a single path component, so a name read from the log cannot lead out of the folder it is
// joined to. A NUL can get in through a JSON escape and would cut the name short in C calls.
bool IsPlainFileName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// Replaces the last extension: "a.b.mp4" gives "a.b.jpg". A name without a dot, or with its last
// dot in front, has no extension to drop and gets ".jpg" added.
std::string PictureNameForClip(const std::string& clipName)
{
    const size_t dot = clipName.rfind('.');
    return (dot == std::string::npos || dot == 0 ? clipName : clipName.substr(0, dot)) + ".jpg";
}

int64_t ClipLengthMs(const EventRecord& r)
{
    // Zero means no clip start is known. A clip start later than the event's is ignored: with
    // start 10000 and end 15000, a clip start of 7000 gives 8000 ms, one of 12000 gives 5000. An
    // end before the start counts as 0.
    const int64_t from = r.clipStartMs != 0 ? std::min(r.clipStartMs, r.startMs) : r.startMs;
    return std::max<int64_t>(r.endMs - from, 0);
}

// Decides which form a line is written in and how it is read. A camera kind left out here would be
// written and read as a motion event.
bool IsCameraKind(const std::string& kind)
{
    return kind == kKindCameraLost || kind == kKindCameraBack || kind == kKindCameraCovered || kind == kKindCameraMoved;
}

bool IsTamperKind(const std::string& kind) { return kind == kKindCameraCovered || kind == kKindCameraMoved; }

// awayMs serves two purposes: the time without a connection for a camera that is back, and how
// long the tampering lasted once it has ended. Kinds that are not a camera's give an empty text.
std::string CameraEventText(const EventRecord& r)
{
    const std::string camera = "カメラ「" + r.camera + "」";
    if (r.kind == kKindCameraLost)
        return camera + "との接続が切れました";
    if (r.kind == kKindCameraBack) {
        char away[32];
        std::snprintf(away, sizeof away, "%.1f", static_cast<double>(r.awayMs) / 1000.0);
        return camera + "との接続が戻りました(" + away + " 秒間切れていました)";
    }
    // Tested before the plain tamper kinds below, which would otherwise report an end as a new
    // start.
    if (IsTamperKind(r.kind) && r.ended) {
        char lasted[32];
        std::snprintf(lasted, sizeof lasted, "%.1f", static_cast<double>(r.awayMs) / 1000.0);
        return camera + "の映像が元に戻りました(" + lasted +
               (r.kind == kKindCameraCovered ? " 秒間ふさがれていました)" : " 秒間向きか焦点が変わっていました)");
    }
    if (r.kind == kKindCameraCovered)
        return camera + "がふさがれたか、まぶしい光を受けています";
    if (r.kind == kKindCameraMoved)
        return camera + "の向きか焦点が変わりました";
    return {};
}

namespace {

std::string FormatKindLine(const EventRecord& r)
{
    // QJsonObject keeps its keys sorted, so the order of the inserts does not show in the text.
    // Compact output escapes line breaks inside strings, so a record stays on one line.
    QJsonObject o;
    o.insert("kind", QString::fromStdString(r.kind));
    o.insert("camera", QString::fromStdString(r.camera));
    o.insert("start", QString::fromStdString(FormatLocalIsoTime(r.startMs)));
    o.insert("end", QString::fromStdString(FormatLocalIsoTime(r.endMs)));
    if (r.kind == kKindCameraBack)
        o.insert("away", static_cast<double>(r.awayMs) / 1000.0);
    // Lengths are written in seconds, 1500 ms as 1.5. The presence of this key is what marks the
    // line as a tamper's end for ParseKindLine.
    if (IsTamperKind(r.kind) && r.ended)
        o.insert("duration", static_cast<double>(r.awayMs) / 1000.0);
    if (!r.picture.empty())
        o.insert("picture", QString::fromStdString(r.picture));
    if (!r.clip.empty())
        o.insert("clip", QString::fromStdString(r.clip));
    return QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString();
}

std::optional<EventRecord> ParseKindLine(const QJsonObject& o)
{
    EventRecord r;
    r.kind = o.value("kind").toString().toStdString();
    // A missing camera reads as an empty name, but one that is not a string refuses the line.
    if (!IsCameraKind(r.kind) || (o.contains("camera") && !o.value("camera").isString()))
        return std::nullopt;
    r.camera = o.value("camera").toString().toStdString();
    const auto start = ParseIsoTime(o.value("start").toString().toStdString());
    const auto end = ParseIsoTime(o.value("end").toString().toStdString());
    if (!start || !end)
        return std::nullopt;
    r.startMs = *start;
    r.endMs = *end;
    if (r.kind == kKindCameraBack) {
        const QJsonValue away = o.value("away");
        // A missing length fails the type test. The upper limit keeps the value in milliseconds at
        // 1e15 or less, well within 64 bits for llround.
        if (!away.isDouble() || away.toDouble() < 0 || away.toDouble() > 1e12)
            return std::nullopt;
        r.awayMs = std::llround(away.toDouble() * 1000.0);
    }
    // A tamper's end says how long it lasted; its start has no duration.
    if (IsTamperKind(r.kind) && o.contains("duration")) {
        const QJsonValue duration = o.value("duration");
        if (!duration.isDouble() || duration.toDouble() < 0 || duration.toDouble() > 1e12)
            return std::nullopt;
        r.ended = true;
        r.awayMs = std::llround(duration.toDouble() * 1000.0);
    }
    r.picture = o.value("picture").toString().toStdString();
    r.clip = o.value("clip").toString().toStdString();
    // Both files are optional here, unlike a motion event's clip, but a name that is given must be
    // a plain one.
    if ((!r.picture.empty() && !IsPlainFileName(r.picture)) || (!r.clip.empty() && !IsPlainFileName(r.clip)))
        return std::nullopt;
    return r;
}

}  // namespace

std::string FormatEventLine(const EventRecord& r)
{
    if (IsCameraKind(r.kind))
        return FormatKindLine(r);
    QJsonObject o;
    o.insert("start", QString::fromStdString(FormatLocalIsoTime(r.startMs)));
    o.insert("end", QString::fromStdString(FormatLocalIsoTime(r.endMs)));
    o.insert("clip", QString::fromStdString(r.clip));
    o.insert("picture", QString::fromStdString(r.picture));
    QJsonObject trigger;
    trigger.insert("kind", TriggerName(r.trigger));
    trigger.insert("threshold", r.threshold);
    o.insert("trigger", trigger);
    o.insert("peakObjects", r.peakObjects);
    o.insert("peakRate", r.peakRate);
    // The key is written even without a box, as null, because ParseMotion refuses a line where it
    // is missing.
    if (r.hasBox)
        o.insert("largestBox", QJsonArray{r.largestBox.left, r.largestBox.top, r.largestBox.right, r.largestBox.bottom});
    else
        o.insert("largestBox", QJsonValue::Null);
    if (!r.kind.empty())
        o.insert("kind", QString::fromStdString(r.kind));
    if (r.clipStartMs != 0)
        o.insert("clipStart", QString::fromStdString(FormatLocalIsoTime(r.clipStartMs)));
    // Three states are kept apart: no "confirmed" key for an event not checked, false for one
    // checked without a confirmation, and true together with the box and time.
    if (r.checked) {
        o.insert("confirmed", r.confirmed);
        QJsonObject classes;
        for (const auto& [name, score] : r.classes)
            classes.insert(QString::fromStdString(name), score / 100.0);
        o.insert("objectClasses", classes);
        if (r.confirmed) {
            o.insert("confirmedBox",
                     QJsonArray{r.confirmedBox.left, r.confirmedBox.top, r.confirmedBox.right, r.confirmedBox.bottom});
            o.insert("confirmedAt", QString::fromStdString(FormatLocalIsoTime(r.confirmedMs)));
        }
    }
    return QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString();
}

namespace {

// The fields of a motion event; nothing when one is missing or wrong.
std::optional<EventRecord> ParseMotion(const QJsonObject& o)
{
    EventRecord r;
    const auto start = ParseIsoTime(o.value("start").toString().toStdString());
    const auto end = ParseIsoTime(o.value("end").toString().toStdString());
    if (!start || !end)
        return std::nullopt;
    r.startMs = *start;
    r.endMs = *end;
    r.clip = o.value("clip").toString().toStdString();
    r.picture = o.value("picture").toString().toStdString();
    r.kind = o.value("kind").toString().toStdString();
    // Motion seen while disarmed has no clip; every other line names one.
    const bool clipless = r.kind == kDisarmedKind && r.clip.empty();
    if ((!clipless && !IsPlainFileName(r.clip)) || (!r.picture.empty() && !IsPlainFileName(r.picture)))
        return std::nullopt;
    // A trigger that is missing or no object becomes an empty object here, and the line is then
    // refused for its kind.
    const QJsonObject trigger = o.value("trigger").toObject();
    const QString kind = trigger.value("kind").toString();
    if (kind == "objects")
        r.trigger = EventTrigger::ObjectCount;
    else if (kind == "rate")
        r.trigger = EventTrigger::MovingRate;
    else
        return std::nullopt;
    const auto threshold = IntField(trigger, "threshold");
    const auto peakObjects = IntField(o, "peakObjects");
    const auto peakRate = IntField(o, "peakRate");
    if (!threshold || !peakObjects || !peakRate)
        return std::nullopt;
    r.threshold = *threshold;
    r.peakObjects = *peakObjects;
    r.peakRate = *peakRate;
    const QJsonValue box = o.value("largestBox");
    if (box.isArray()) {
        const QJsonArray a = box.toArray();
        if (a.size() != 4)
            return std::nullopt;
        int32_t v[4];
        // toInt would quietly turn a string into 0, so each corner's type is checked first.
        for (int k = 0; k < 4; ++k) {
            if (!a[k].isDouble())
                return std::nullopt;
            v[k] = a[k].toInt();
        }
        r.hasBox = true;
        r.largestBox = RECT{v[0], v[1], v[2], v[3]};
    } else if (!box.isNull()) {
        return std::nullopt;
    }
    // Lines of earlier versions have no clip start: their clip begins with the event.
    if (o.contains("clipStart")) {
        const auto clipStart = ParseIsoTime(o.value("clipStart").toString().toStdString());
        if (!clipStart)
            return std::nullopt;
        r.clipStartMs = *clipStart;
    }
    // The confirmation is optional: a line with a field of the wrong kind reads as not checked.
    if (o.value("confirmed").isBool()) {
        // From here on a bad field no longer refuses the line: a class without a number is
        // skipped, and a box without four values or an unreadable time is left unset.
        r.checked = true;
        r.confirmed = o.value("confirmed").toBool();
        const QJsonObject classes = o.value("objectClasses").toObject();
        // Scores are fractions in the log and whole percents in the record. Rounding matters: 0.29
        // * 100 falls just under 29 and would be cut to 28. Out-of-range scores are clamped first,
        // so 1.7 reads as 100.
        for (auto it = classes.begin(); it != classes.end(); ++it)
            if (it.value().isDouble())
                r.classes.emplace_back(it.key().toStdString(),
                                       static_cast<int32_t>(std::lround(std::clamp(it.value().toDouble(), 0.0, 1.0) * 100)));
        const QJsonArray cb = o.value("confirmedBox").toArray();
        if (cb.size() == 4)
            r.confirmedBox = RECT{cb[0].toInt(), cb[1].toInt(), cb[2].toInt(), cb[3].toInt()};
        if (const auto at = ParseIsoTime(o.value("confirmedAt").toString().toStdString()))
            r.confirmedMs = *at;
    }
    return r;
}

}  // namespace

// For callers that want motion events alone: a camera's line gives nothing even when it carries a
// full set of motion fields, where ParseLogLine would return it.
std::optional<EventRecord> ParseEventLine(const std::string& line)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(line), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonObject o = doc.object();
    // A camera's line is no motion event, whatever else it carries.
    if (IsCameraKind(o.value("kind").toString().toStdString()))
        return std::nullopt;
    return ParseMotion(o);
}

// Reads both sorts of line. A camera's line is tried as a motion event first, since ParseKindLine
// would succeed on it too but drop the trigger, peaks and boxes.
std::optional<EventRecord> ParseLogLine(const std::string& line)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(line), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonObject o = doc.object();
    const std::string kind = o.value("kind").toString().toStdString();
    if (!IsCameraKind(kind))
        return ParseMotion(o);
    // A camera's line with the whole of a motion event (a clip recorded for it) keeps that.
    if (auto motion = ParseMotion(o)) {
        motion->kind = kind;
        // ParseMotion does not read the camera's name, so it is added here.
        motion->camera = o.value("camera").toString().toStdString();
        return motion;
    }
    // Reached when the motion fields are missing or wrong; a kind and its two times can be enough
    // here.
    return ParseKindLine(o);
}
