/*
 * Keeps one entry per condition in a map and opens or closes message boxes to match it. Report
 * stores the entry, marks its box as pending and calls OpenPendingBoxes, which opens it at once or
 * leaves it to the retry timer while a modal widget is active. Report, Clear, ClearAll and the
 * destructor all close boxes through CloseBox. Changed is emitted only after the map is up to
 * date, so a slot that calls PictureLines gets the new lines.
 */
#include "condition_notices.h"

#include <QApplication>


namespace {
constexpr int kModalRetryMs = 250;
}

ConditionNotices::ConditionNotices(QWidget* owner) : m_owner(owner)
{
    m_retry.setInterval(kModalRetryMs);
    connect(&m_retry, &QTimer::timeout, this, [this] { OpenPendingBoxes(); });
}

ConditionNotices::~ConditionNotices()
{
    for (auto& [name, condition] : m_conditions)
        CloseBox(condition);
}

bool ConditionNotices::Report(const std::string& condition, const std::string& cause, const QString& message,
                              const QString& pictureLine, Lasting lasting, MessageIcon icon)
{
    auto found = m_conditions.find(condition);
    // An entry outlives its box: after the user has closed an UntilCleared box, the same cause
    // still returns false here until Clear or a report of another cause.
    if (found != m_conditions.end() && found->second.cause == cause)
        return false;
    Condition& c = m_conditions[condition];
    CloseBox(c);
    c.cause = cause;
    c.message = message;
    c.pictureLine = pictureLine;
    c.lasting = lasting;
    c.icon = icon;
    c.boxPending = true;
    OpenPendingBoxes();
    emit Changed();
    return true;
}

void ConditionNotices::Clear(const std::string& condition)
{
    auto found = m_conditions.find(condition);
    if (found == m_conditions.end())
        return;
    // Taken out of the map before the box closes, so that code run by the closing finds the
    // condition already gone.
    Condition over = std::move(found->second);
    m_conditions.erase(found);
    CloseBox(over);
    emit Changed();
}

void ConditionNotices::ClearAll()
{
    if (m_conditions.empty())
        return;
    // Swapped out first: a finished handler that runs during the loop looks in the empty
    // m_conditions and cannot erase from the map being walked.
    std::map<std::string, Condition> conditions;
    conditions.swap(m_conditions);
    for (auto& [name, condition] : conditions)
        CloseBox(condition);
    m_retry.stop();
    emit Changed();
}

QStringList ConditionNotices::PictureLines() const
{
    QStringList lines;
    for (const auto& [name, condition] : m_conditions)
        if (!condition.pictureLine.isEmpty())
            lines << condition.pictureLine;
    return lines;
}

QMessageBox* ConditionNotices::Box(const std::string& condition) const
{
    auto found = m_conditions.find(condition);
    return found == m_conditions.end() ? nullptr : found->second.box.data();
}

void ConditionNotices::OpenPendingBoxes()
{
    bool waiting = false;
    for (auto& [name, condition] : m_conditions) {
        if (!condition.boxPending)
            continue;
        if (QApplication::activeModalWidget()) {
            waiting = true;
            continue;
        }
        condition.boxPending = false;
        condition.box = OpenMessage(m_owner ? m_owner->window() : nullptr, condition.message, {}, condition.icon);
        if (condition.box && condition.lasting == Lasting::UntilAcknowledged) {
            QMessageBox* box = condition.box;
            const std::string key = name;
            // Closed by the user: the condition is over (the box closes itself).
            connect(box, &QDialog::finished, this, [this, key, box] {
                auto found = m_conditions.find(key);
                if (found == m_conditions.end() || found->second.box != box)
                    return;
                m_conditions.erase(found);
                emit Changed();
            });
        }
    }
    // Started only when idle, because starting a running QTimer begins its interval anew, and
    // frequent reports could then put off the next look again and again.
    if (waiting && !m_retry.isActive())
        m_retry.start();
    else if (!waiting)
        m_retry.stop();
}

void ConditionNotices::CloseBox(Condition& condition)
{
    condition.boxPending = false;
    // Forgotten before it closes, so that its end is not taken for the user's acknowledgement.
    const QPointer<QMessageBox> box = condition.box;
    condition.box.clear();
    if (box)
        box->close();   // deletes itself
}
