#include "NaturalOrder.h"

#include <QStringView>

namespace ombrix {
namespace {

// Only ASCII digits make numbers: runs that mixed them with other scripts'
// digits, compared by value in one place and by code point in another, made
// an order that is not one (a < b, b < c, c < a), which sorting must not be
// given. Other digits are compared as characters.
bool IsNumberDigit(QChar c) {
    return c >= u'0' && c <= u'9';
}

qsizetype DigitRunEnd(const QString& s, qsizetype from) {
    while (from < s.size() && IsNumberDigit(s[from]))
        ++from;
    return from;
}

// Compares two runs of digits by value; leading zeros only break ties.
int CompareNumbers(QStringView a, QStringView b) {
    auto stripZeros = [](QStringView s) {
        qsizetype i = 0;
        while (i + 1 < s.size() && s[i] == u'0')
            ++i;
        return s.mid(i);
    };
    const QStringView da = stripZeros(a);
    const QStringView db = stripZeros(b);
    if (da.size() != db.size())
        return da.size() < db.size() ? -1 : 1;
    if (const int c = da.compare(db); c != 0)
        return c;
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

int NaturalCompare(const QString& a, const QString& b) {
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < a.size() && j < b.size()) {
        if (IsNumberDigit(a[i]) && IsNumberDigit(b[j])) {
            const qsizetype endA = DigitRunEnd(a, i);
            const qsizetype endB = DigitRunEnd(b, j);
            if (const int c = CompareNumbers(QStringView(a).mid(i, endA - i), QStringView(b).mid(j, endB - j)); c != 0)
                return c;
            i = endA;
            j = endB;
            continue;
        }
        const QChar ca = a[i].toCaseFolded();
        const QChar cb = b[j].toCaseFolded();
        if (ca != cb)
            return ca < cb ? -1 : 1;
        ++i;
        ++j;
    }
    if (i < a.size() || j < b.size())
        return i < a.size() ? 1 : -1;
    // Names that differ only in letter case still need one fixed order.
    return a.compare(b);
}

}  // namespace

bool NaturalLess(const QString& a, const QString& b) {
    return NaturalCompare(a, b) < 0;
}

}  // namespace ombrix
