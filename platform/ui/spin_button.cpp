/*
 * Keeps a number in step between two arrow buttons and a text field that the user may also type
 * into. An arrow click or an Up or Down key ends in StepBy, which reads the field back through Pos
 * and ParseBuddy, moves within the range and writes the result with SetPos. The stored position is
 * the fallback whenever the field's text cannot be used. CheckWholeNumber stands apart from the
 * class and judges a field when a dialog is confirmed.
 */
#include "spin_button.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QToolButton>
#include <algorithm>

#include "message_box.h"

SpinButton::SpinButton(QWidget* parent, bool thousands) : QWidget(parent), m_thousands(thousands)
{
    m_up = new QToolButton(this);
    m_down = new QToolButton(this);
    for (QToolButton* b : {m_up, m_down}) {
        // Clicking an arrow leaves the focus in the partner, and a button held down keeps sending
        // clicks, so the value runs on.
        b->setFocusPolicy(Qt::NoFocus);
        b->setAutoRepeat(true);
    }
    m_up->setArrowType(Qt::UpArrow);
    m_down->setArrowType(Qt::DownArrow);
    connect(m_up, &QToolButton::clicked, this, [this] { StepBy(1); });
    connect(m_down, &QToolButton::clicked, this, [this] { StepBy(-1); });
}

void SpinButton::SetBuddy(QLineEdit* buddy)
{
    if (m_buddy)
        m_buddy->removeEventFilter(this);
    m_buddy = buddy;
    if (!m_buddy)
        return;
    m_buddy->installEventFilter(this);
    // Narrower than its place if need be, so that the partner keeps room for its digits.
    QRect field = m_buddy->geometry();
    // The partner keeps at least 8 pixels if it has them. A field at x 10, 60 wide, with a spin of
    // 10 or more gives w = 10: the spin starts at 69 + 1 - 10 = 60 and the field shrinks to 50.
    const int w = std::min({width(), kMaxWidth, std::max(field.width() - 8, 0)});
    setGeometry(field.right() + 1 - w, field.top(), w, field.height());
    field.setWidth(field.width() - w);
    m_buddy->setGeometry(field);
}

void SpinButton::SetRange(int lower, int upper)
{
    m_lower = std::min(lower, upper);
    m_upper = std::max(lower, upper);
    // The partner's text is not rewritten here; it may show a value outside the new range until
    // the next SetPos.
    m_pos = std::clamp(m_pos, m_lower, m_upper);
}

void SpinButton::SetPos(int pos)
{
    m_pos = std::clamp(pos, m_lower, m_upper);
    if (m_buddy)
        m_buddy->setText(FormatValue(m_pos));
}

int SpinButton::Pos()
{
    int value = 0;
    if (ParseBuddy(value))
        m_pos = value;
    return m_pos;
}

void SpinButton::StepBy(int steps)
{
    // Added in 64 bits and clamped before the cast, so a step near the limits of int cannot
    // overflow. With range 0 to 100 and "98" in the partner, a step of 5 gives 103 and then 100.
    const long long next = static_cast<long long>(Pos()) + steps;
    SetPos(static_cast<int>(std::clamp<long long>(next, m_lower, m_upper)));
    if (m_buddy)
        m_buddy->selectAll();
}

QString SpinButton::FormatValue(int value) const
{
    // Negated in 64 bits because the lowest int has no positive counterpart in int.
    QString digits = QString::number(static_cast<long long>(value) < 0 ? -static_cast<long long>(value)
                                                                       : static_cast<long long>(value));
    if (m_thousands)
        for (qsizetype at = digits.size() - 3; at > 0; at -= 3)
            digits.insert(at, QLatin1Char(','));
    return value < 0 ? QLatin1Char('-') + digits : digits;
}

bool SpinButton::ParseBuddy(int& value) const
{
    if (!m_buddy)
        return false;
    QString text = m_buddy->text().trimmed();
    if (m_thousands)
        text.remove(QLatin1Char(','));
    bool negative = false;
    if (text.startsWith(QLatin1Char('-'))) {
        negative = true;
        text.remove(0, 1);
    }
    // Ten digits fit easily into 64 bits, so the sum below cannot overflow; value stays untouched
    // on every refusal.
    if (text.isEmpty() || text.size() > 10)
        return false;
    long long v = 0;
    for (QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
        v = v * 10 + (c.unicode() - u'0');
    }
    if (negative)
        v = -v;
    if (v < m_lower || v > m_upper)
        return false;
    value = static_cast<int>(v);
    return true;
}

void SpinButton::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down) {
        StepBy(event->key() == Qt::Key_Up ? 1 : -1);
        return;
    }
    QWidget::keyPressEvent(event);
}

void SpinButton::resizeEvent(QResizeEvent* event)
{
    const int half = height() / 2;
    m_up->setGeometry(0, 0, width(), half);
    m_down->setGeometry(0, half, width(), height() - half);
    QWidget::resizeEvent(event);
}

bool SpinButton::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_buddy && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Up || key == Qt::Key_Down) {
            StepBy(key == Qt::Key_Up ? 1 : -1);
            // Reported as handled, so the line edit does not see the key as well.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

bool CheckWholeNumber(QWidget* owner, QLineEdit* field, int lower, int upper)
{
    const QString text = field->text().trimmed();
    bool digitsOnly = !text.isEmpty();
    for (QChar c : text)
        digitsOnly = digitsOnly && c >= QLatin1Char('0') && c <= QLatin1Char('9');
    QString message;
    if (!digitsOnly) {
        message = QStringLiteral("正の整数を入力してください。");
    } else {
        // Longer digit strings are out of range whatever they say.
        const bool inRange = text.size() <= 9 && text.toInt() >= lower && text.toInt() <= upper;
        if (inRange)
            return true;
        message = QStringLiteral("%1 から %2 までの整数を入力してください。").arg(lower).arg(upper);
    }
    // The box is modal, so the focus moves to the field after the user has closed it.
    ShowMessage(owner, message);
    field->setFocus();
    field->selectAll();
    return false;
}
