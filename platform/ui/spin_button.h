// SpinButton: a pair of arrow buttons bound to a partner edit field, holding a position within a
// range and writing it into the partner as decimal text.
//
// The position is the spin's own: typing into the partner does not change it until the spin
// reads the partner back (Pos(), or an arrow step), and text that is not a whole number within
// the range leaves the last valid position in force. The arrow keys step the position both in
// the spin and in its partner.
#pragma once

#include <QWidget>

class QLineEdit;
class QToolButton;

class SpinButton : public QWidget {
    Q_OBJECT
public:
    // thousands: the written text carries "," every three digits ("1,000").
    explicit SpinButton(QWidget* parent, bool thousands = true);

    // Binds the partner: the spin moves to the partner's right edge, which it takes from the
    // partner's width, and gets the partner's height; at most kMaxWidth pixels wide.
    static constexpr int kMaxWidth = 10;
    void SetBuddy(QLineEdit* buddy);
    QLineEdit* Buddy() const { return m_buddy; }

    // A reversed range is put in order; the position is pulled into the new range.
    void SetRange(int lower, int upper);
    int Minimum() const { return m_lower; }
    int Maximum() const { return m_upper; }

    // Pulls pos into the range, keeps it and writes it into the partner.
    void SetPos(int pos);
    // Reads the partner back first: a whole number within the range (blanks around it and, with
    // thousands, separators allowed) becomes the position. Returns the position.
    int Pos();
    // The position without looking at the partner.
    int StoredPos() const { return m_pos; }

    // Reads the partner back, then moves by steps within the range and writes the partner.
    void StepBy(int steps);

    // The text the spin writes for a value.
    QString FormatValue(int value) const;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool ParseBuddy(int& value) const;

    QLineEdit* m_buddy = nullptr;
    QToolButton* m_up = nullptr;
    QToolButton* m_down = nullptr;
    bool m_thousands;
    int m_lower = 0;
    int m_upper = 100;
    int m_pos = 0;
};

// The check of a number field at OK: text that is not a whole decimal number (blanks around it
// allowed, no sign, no separators) or lies outside lower..upper is refused with
// "正の整数を入力してください。" or "<lower> から <upper> までの整数を入力してください。" in a
// box over owner, and the field gets the focus with its text selected. True when it is usable.
bool CheckWholeNumber(QWidget* owner, QLineEdit* field, int lower, int upper);
