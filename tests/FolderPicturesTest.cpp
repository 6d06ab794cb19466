/*
 * Checks NaturalLess two ways. Random names made of letters, digits of several scripts and dots
 * are tested in pairs and triples against the rules of a strict weak ordering. A fixed list of
 * file names is sorted with it and compared to the expected order.
 */
#include <QString>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "FolderPictures.h"
#include "NaturalOrder.h"

using namespace ombrix;

namespace {

// Names of letters in both cases, ASCII digits, other scripts' digits
// (Arabic-Indic, fullwidth, superscript two) and leading zeros.
QString RandomName(std::mt19937& random) {
    const char16_t pieces[] = {u'a', u'A',      u'b',      u'0',      u'1',      u'2',
                               u'9', u'\u0661', u'\u0662', u'\uFF11', u'\u00B2', u'.'};
    // Each name is one to five characters, and each character is drawn from any entry of pieces
    // with equal chance.
    std::uniform_int_distribution<int> length(1, 5);
    std::uniform_int_distribution<std::size_t> piece(0, std::size(pieces) - 1);
    QString name;
    for (int n = length(random); n > 0; --n)
        name += QChar(pieces[piece(random)]);
    return name;
}

}  // namespace

// std::sort needs a strict weak ordering: irreflexive, transitive, and with
// names that are neither less nor greater than each other forming classes.
TEST(NaturalOrder, IsAStrictWeakOrderingOfEveryName) {
    // A fixed seed gives the same 120 names on every run, so a failure repeats.
    std::mt19937 random(1215);
    std::vector<QString> names;
    // The triple loop below visits 120 × 120 × 120 = 1,728,000 triples, so the count of names
    // stays small.
    for (int n = 0; n < 120; ++n)
        names.push_back(RandomName(random));
    for (const QString& a : names) {
        ASSERT_FALSE(NaturalLess(a, a)) << a.toStdString();
        for (const QString& b : names) {
            if (NaturalLess(a, b)) {
                ASSERT_FALSE(NaturalLess(b, a)) << a.toStdString() << " " << b.toStdString();
            }
            for (const QString& c : names) {
                if (NaturalLess(a, b) && NaturalLess(b, c)) {
                    ASSERT_TRUE(NaturalLess(a, c))
                        << a.toStdString() << " " << b.toStdString() << " " << c.toStdString();
                }
                // Equivalence must be transitive too: if a ties with b, and b ties with c, then a
                // must tie with c.
                const bool abEquivalent = !NaturalLess(a, b) && !NaturalLess(b, a);
                const bool bcEquivalent = !NaturalLess(b, c) && !NaturalLess(c, b);
                if (abEquivalent && bcEquivalent) {
                    ASSERT_TRUE(!NaturalLess(a, c) && !NaturalLess(c, a));
                }
            }
        }
    }
}

TEST(NaturalOrder, NumbersGoByValueAndLetterCaseOnlyBreaksTies) {
    std::vector<QString> names{"img10.bmp", "img2.bmp",  "Img1.bmp",  "b.bmp",
                               "A.bmp",     "img1a.bmp", "img02.bmp", "IMG2.bmp"};
    std::sort(names.begin(), names.end(), NaturalLess);
    // Digits go by value, so img10 follows img2; IMG2, img2 and img02 are equal by value, and
    // their order comes only from the tie-break.
    EXPECT_EQ(names, (std::vector<QString>{"A.bmp", "b.bmp", "Img1.bmp", "img1a.bmp", "IMG2.bmp", "img2.bmp",
                                           "img02.bmp", "img10.bmp"}));
}
