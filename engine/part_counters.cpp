// Part-counter removal: the first cleaning phase, run while the name still holds its listed
// underscores.
#include "engine/part_counters.hpp"

#include "engine/clean_name.hpp"
#include "engine/text_ops.hpp"

namespace quorvel {

namespace {

Pos lengthOf(TextView s) {
    return static_cast<Pos>(s.size());
}

// The name without its characters from `first` to `last`.
void removeChars(Text& s, Pos first, Pos last) {
    s.erase(static_cast<std::size_t>(first - 1), static_cast<std::size_t>(last - first + 1));
}

// The name with its characters from `first` to `last` replaced by one blank.
void replaceCharsByBlank(Text& s, Pos first, Pos last) {
    s.replace(static_cast<std::size_t>(first - 1), static_cast<std::size_t>(last - first + 1), 1,
              U' ');
}

}  // namespace

void replaceTripleUnderscores(Text& workName) {
    // The search stops at the start of a run and then at every third underscore of it; only
    // the three that end the run become "_&_", so runs of three, six, nine ... change.
    Pos p = findFrom(workName, U"___");
    while (p > 0) {
        if (charAt(workName, p + 3) != U'_')
            workName[static_cast<std::size_t>(p)] = U'&';
        p = findFrom(workName, U"___", p + 3);
    }
}

void removeParenthesisCounters(Text& workName) {
    Pos p = findFrom(workName, U"(");
    while (p > 0) {
        if (startsWithDigit(restFrom(workName, p + 1))) {
            Pos q = findFrom(workName, U")", p);
            if (q > 0 && startsWithDigit(restFrom(workName, q - 1))) {
                const Pos r = findFrom(workName, U"_", p);
                if (p < r && r < q) {
                    // One separator on each side goes with the counter.
                    if (charIn(workName, q + 1, U"_ "))
                        q = q + 1;
                    if (p > 1 && charIn(workName, p - 1, U"_ "))
                        p = p - 1;
                    removeChars(workName, p, q);
                }
            }
        }
        p = findFrom(workName, U"(", p + 1);
    }
}

void removeBracketCounters(Text& workName) {
    Pos p = findFrom(workName, U"[");
    while (p > 0) {
        if (startsWithDigit(restFrom(workName, p + 1))) {
            Pos q = findFrom(workName, U"]", p);
            if (q > 0) {
                const Pos o = findFromLowered(workName, U"of", p);
                if (startsWithDigit(restFrom(workName, q - 1))) {
                    const Pos r = findFrom(workName, U"_", p);
                    if ((p < r && r < q) || (p < o && o < q)) {
                        // Whole runs of separators on both sides go, and one blank stays.
                        while (q < lengthOf(workName) && charIn(workName, q + 1, U"_ -"))
                            q = q + 1;
                        while (p > 1 && charIn(workName, p - 1, U"_ -"))
                            p = p - 1;
                        replaceCharsByBlank(workName, p, q);
                    }
                }
            }
        }
        p = findFrom(workName, U"[", p + 1);
    }
}

void removePartCounters(Text& workName) {
    replaceTripleUnderscores(workName);
    removeParenthesisCounters(workName);
    removeBracketCounters(workName);
}

}  // namespace quorvel
