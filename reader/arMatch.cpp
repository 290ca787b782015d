#include "reader/arMatch.h"

#include <algorithm>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <vector>

#include "reader/arUtilsUnicode.h"

namespace {

// The set and negation of the star being matched, as the last set parse left them.
TCharSet StarCharSet;
bool StarSetNegated = false;

unsigned char At(const std::string& s, size_t i) { return static_cast<unsigned char>(s[i]); }

constexpr size_t None = SIZE_MAX;

bool IsRunCharacter(char c) { return c == '*' || c == '?'; }

// The sets written after stars, settled for every position of the pattern at once: sets of
// later stars may begin inside an earlier one ("*<*<a>"), and each must still be read once.
// From an element position q: where the set closes (None: not closed) and its characters.
struct TStarSetChains {
    std::vector<size_t> CloseAt;
    std::vector<std::bitset<256>> Members;

    explicit TStarSetChains(const std::string& P) : CloseAt(P.size() + 1, None), Members(P.size() + 1) {
        const size_t PL = P.size();
        for (size_t q = PL; q-- > 0;) {
            if (P[q] == '>') {
                CloseAt[q] = q;
            } else if (q + 1 < PL && P[q + 1] == '-') {
                // A range; its end may be ">", which then does not close the set.
                if (q + 2 >= PL) continue;
                CloseAt[q] = CloseAt[q + 3];
                Members[q] = Members[q + 3];
                for (unsigned c = At(P, q); c <= At(P, q + 2); ++c) Members[q].set(c);
            } else {
                CloseAt[q] = CloseAt[q + 1];
                Members[q] = Members[q + 1];
                Members[q].set(At(P, q));
            }
        }
    }
};

// Reads the set after the star at P[p] ("*<...>") into members and negated and leaves p behind
// its ">". An unclosed set comes out empty.
void ParseCharSet(const std::string& P, size_t& p, const TStarSetChains& chains, std::bitset<256>& members,
                  bool& negated) {
    members.reset();
    p += 2;
    if (p >= P.size()) return;
    negated = false;
    if (P[p] == '^' || P[p] == '!') {
        negated = true;
        ++p;
    }
    if (chains.CloseAt[p] == None) {
        p = P.size();
        return;
    }
    members = chains.Members[p];
    p = chains.CloseAt[p] + 1;
}

// Sets standing alone against one name character c, for every position of the pattern at once
// (a set may hold "<", where another one would begin). From an element position q: Bad (the set
// is malformed before c is found), or c not in the rest of the set that closes at a position,
// or c found, with the position of the next ">" (None when there is none).
struct TLoneSetRow {
    static constexpr int64_t Bad = -1;
    std::vector<size_t> NextClose;  // the first ">" from a position on
    std::vector<int64_t> From;      // Bad, 2 x close, or 2 x next ">" + 1 once c is found
    size_t FirstSet;

    explicit TLoneSetRow(const std::string& P) : NextClose(P.size() + 1, None), From(P.size() + 1, Bad) {
        FirstSet = P.find('<');
        for (size_t q = P.size(); q-- > 0;) NextClose[q] = P[q] == '>' ? q : NextClose[q + 1];
    }

    static int64_t Found(size_t close) { return close == None ? INT64_MAX : static_cast<int64_t>(2 * close + 1); }

    void Fill(const std::string& P, unsigned char c) {
        const size_t PL = P.size();
        if (FirstSet == std::string::npos) return;
        for (size_t q = PL; q-- > FirstSet + 1;) {
            if (P[q] == '>') {
                From[q] = static_cast<int64_t>(2 * q);
            } else if (q + 1 >= PL) {
                From[q] = Bad;
            } else if (P[q + 1] == '-') {
                if (q + 3 >= PL || P[q + 2] == '>')
                    From[q] = Bad;
                else
                    From[q] = At(P, q) <= c && c <= At(P, q + 2) ? Found(NextClose[q + 3]) : From[q + 3];
            } else {
                From[q] = At(P, q) == c ? Found(NextClose[q + 1]) : From[q + 1];
            }
        }
    }

    // The set at P[p] ("<...>") against c: wrUndecided and after behind its ">" when it takes c.
    TWildcardResult Match(const std::string& P, size_t p, size_t& after) const {
        size_t q = p + 1;
        if (q >= P.size()) return wrBadSet;
        bool negated = false;
        if (P[q] == '!' || P[q] == '^') {
            negated = true;
            ++q;
            if (q >= P.size()) return wrBadSet;
        }
        if (P[q] == '>' || From[q] == Bad) return wrBadSet;
        const bool matched = From[q] & 1;
        if (negated == matched) return wrNotInSet;
        if (From[q] == INT64_MAX) return wrBadSet;  // found, but no ">" follows
        after = static_cast<size_t>(From[q] >> 1) + 1;
        return wrUndecided;
    }
};

// No try of the star was made from here on: the code of an earlier failed try stands, or, when
// there was none, the star takes one character and matching goes on.
constexpr uint8_t NoTryYet = 7;

// The tries of the stars whose rest goes on at the same pattern character (those of one
// run of "*" and "?", and a star with a set right before that run): for the name positions
// j = n .. n + the run's "?"s, kept at j modulo a power of two above their count, the first position from j on
// where a try matched. A star reads it as many positions ahead as "?"s follow it.
struct TTryGroup {
    std::vector<size_t> FirstMatchFrom;  // a power of two long, read through Mask
    size_t Mask = 0;
    size_t Latest = None;       // the first matching try from the current name position on
    size_t LastTry = None;      // the last name position where a try was made
    uint8_t LastTryResult = 0;
};

// A star as its tries see it.
struct TStar {
    size_t Next = 0;          // where matching goes on when the star made no try
    size_t Questions = 0;     // "?"s in the run after it: the name characters they take
    size_t Group = None;      // its try group; None when the rest holds no character to try
    bool BadSet = false;      // a set after the star that is empty or not closed
    bool TailEmpty = false;   // a star with a set at the end of the pattern
    bool RunIsAll = false;    // the run is the whole (non-empty) rest
    size_t Set = None;        // with a set: its place in the list of the characters it may take
    size_t FirstUnfit = None; // with a set: the first name position from n + Questions on that it may not take
};

// The whole match of lower-cased P and N, in time P x N and memory P + N: the outcome at
// pattern position p and name position n depends on nothing else (a star's set belongs to its
// position), so every pair is settled once, name positions from the end, pattern positions from
// the end within each.
TWildcardResult MatchLowered(const std::string& P, const std::string& N) {
    const size_t PL = P.size(), NL = N.size();

    // For each position in a run of "*" and "?": where the run ends and the "?"s from there on.
    std::vector<size_t> runEnd(PL + 1, None), questionsFrom(PL + 1, 0);
    for (size_t i = PL; i-- > 0;) {
        if (!IsRunCharacter(P[i])) continue;
        const bool runGoesOn = i + 1 < PL && IsRunCharacter(P[i + 1]);
        runEnd[i] = runGoesOn ? runEnd[i + 1] : i + 1;
        questionsFrom[i] = (P[i] == '?' ? 1 : 0) + (runGoesOn ? questionsFrom[i + 1] : 0);
    }

    const bool anyStarSet = P.find("*<") != std::string::npos;
    std::unique_ptr<TStarSetChains> chains;
    if (anyStarSet) chains = std::make_unique<TStarSetChains>(P);

    std::vector<TStar> stars;
    stars.reserve(static_cast<size_t>(std::count(P.begin(), P.end(), '*')));
    std::vector<std::bitset<256>> fits;
    std::vector<TTryGroup> groups;
    std::vector<size_t> starAt(PL + 1, None), groupAt(PL + 1, None);
    for (size_t p = 0; p < PL; ++p) {
        if (P[p] != '*') continue;
        TStar star;
        size_t tail = p;
        if (p + 1 < PL && P[p + 1] == '<') {
            bool negated = false;
            std::bitset<256> members;
            ParseCharSet(P, tail, *chains, members, negated);
            star.BadSet = members.none();
            star.Set = fits.size();
            fits.push_back(star.BadSet ? ~std::bitset<256>() : (negated ? ~members : members));
            star.Next = tail;
        } else {
            star.Next = p + 1;
        }
        size_t tryAt = tail;
        if (tail < PL && IsRunCharacter(P[tail])) {
            tryAt = runEnd[tail];
            star.Questions = questionsFrom[tail];
        }
        star.TailEmpty = tail >= PL;
        star.RunIsAll = !star.TailEmpty && tryAt >= PL;
        if (tryAt < PL) {
            if (groupAt[tryAt] == None) {
                groupAt[tryAt] = groups.size();
                groups.emplace_back();
            }
            star.Group = groupAt[tryAt];
            TTryGroup& group = groups[star.Group];
            while (group.Mask < star.Questions) group.Mask = group.Mask * 2 + 1;
        }
        starAt[p] = stars.size();
        stars.push_back(star);
    }
    for (TTryGroup& group : groups) group.FirstMatchFrom.assign(group.Mask + 1, None);
    const bool endsInQuestion = PL > 0 && P[PL - 1] == '?';

    std::unique_ptr<TLoneSetRow> loneSets;
    if (P.find('<') != std::string::npos) loneSets = std::make_unique<TLoneSetRow>(P);

    // Outcomes at name position n + 1 (next) and n (here), one per pattern position.
    std::vector<uint8_t> next(PL + 1), here(PL + 1);
    for (size_t p = 0; p <= PL; ++p)
        next[p] = (p == PL || (P[p] == '*' && p + 1 == PL)) ? wrMatch : wrNameEnded;

    for (size_t n = NL; n-- > 0;) {
        const unsigned char c = At(N, n);
        if (loneSets) loneSets->Fill(P, c);
        for (size_t p = PL + 1; p-- > 0;) {
            if (p == PL) {
                here[p] = wrNameLonger;
            } else if (P[p] == '*') {
                TStar& star = stars[starAt[p]];
                const size_t ahead = n + star.Questions;  // where the star's own characters begin
                if (star.Set != None && ahead < NL && !fits[star.Set][At(N, ahead)]) star.FirstUnfit = ahead;
                // What the star's try of the rest gives from here: the run's "?"s take the first
                // name characters, then the star tries the rest at each position until a try
                // matches or it meets a character that it may not take.
                uint8_t r;
                if (star.BadSet) {
                    r = wrNameEnded;
                } else if (ahead >= NL) {
                    r = (star.RunIsAll && endsInQuestion && ahead == NL) ? wrMatch : wrNameEnded;
                } else if (star.RunIsAll) {
                    r = star.FirstUnfit == None ? wrMatch : wrNameEnded;
                } else {
                    const TTryGroup* group = star.Group == None ? nullptr : &groups[star.Group];
                    const size_t match = group ? group->FirstMatchFrom[ahead & group->Mask] : None;
                    if (match != None && (star.FirstUnfit == None || match <= star.FirstUnfit))
                        r = wrMatch;
                    else if (star.FirstUnfit != None)
                        r = wrNameEnded;
                    else if (star.TailEmpty)
                        r = wrMatch;
                    else if (group && group->LastTry != None && group->LastTry >= ahead)
                        r = group->LastTryResult;
                    else
                        r = NoTryYet;
                }
                // No try made: the star takes one character and matching goes on.
                here[p] = r == NoTryYet ? next[star.Next] : r;
            } else if (P[p] == '<') {
                size_t after = p;
                const TWildcardResult set = loneSets->Match(P, p, after);
                here[p] = set != wrUndecided ? static_cast<uint8_t>(set) : next[after];
            } else if (P[p] == '?' || P[p] == N[n]) {
                here[p] = next[p + 1];
            } else {
                here[p] = wrCharDiffers;
            }
            // The stars that try the rest at this pattern position learn this try's outcome.
            if (groupAt[p] != None) {
                TTryGroup& group = groups[groupAt[p]];
                if (P[p] == N[n] || P[p] == '<') {
                    if (here[p] == wrMatch) group.Latest = n;
                    if (group.LastTry == None) {
                        group.LastTry = n;
                        group.LastTryResult = here[p];
                    }
                }
                group.FirstMatchFrom[n & group.Mask] = group.Latest;
            }
        }
        std::swap(here, next);
    }
    return static_cast<TWildcardResult>(next[0]);
}

}  // namespace

bool WildcardMatch(const std::string& Pattern, const std::string& Name) {
    return MatchPattern(Pattern, Name) == wrMatch;
}

TWildcardResult MatchPattern(const std::string& Pattern, const std::string& Name) {
    StarCharSet.clear();
    StarSetNegated = false;
    const std::string P = LowerCaseText(Pattern);
    const std::string N = LowerCaseText(Name);
    if (P == "*") return wrMatch;
    return MatchLowered(P, N);
}

TWildcardResult MatchStarTail(const std::string& TailPattern, const std::string& TailName) {
    // Tries below parse sets of their own; this star keeps the one it was given.
    const TCharSet set = StarCharSet;
    const bool negated = StarSetNegated;
    auto fits = [&](unsigned char c) { return set.empty() || CharSetContains(c, set) != negated; };

    const std::string& T = TailPattern;
    const std::string& S = TailName;
    size_t i = 0, j = 0;
    // "?"s right after the star take the first name characters; the star takes what follows.
    while (i < T.size() && j < S.size() && (T[i] == '*' || T[i] == '?')) {
        if (T[i] == '?') ++j;
        ++i;
    }
    if (!T.empty() && i >= T.size()) {
        for (size_t k = j; k < S.size(); ++k)
            if (!fits(At(S, k))) return wrNameEnded;
        return wrMatch;
    }
    if (j >= S.size()) return wrNameEnded;

    TWildcardResult r = wrUndecided;
    do {
        if (!T.empty() && (T[i] == S[j] || T[i] == '<')) r = MatchPattern(T.substr(i), S.substr(j));
        if (r != wrMatch && !fits(At(S, j))) return wrNameEnded;
        ++j;
    } while (r != wrMatch && j < S.size());
    if (T.empty() && j >= S.size()) return wrMatch;
    return r;
}

bool CharSetContains(unsigned char C, const TCharSet& S) {
    for (unsigned char c : S)
        if (c == C) return true;
    return false;
}
