#pragma once
// Wildcard matching of stored entry paths: "?" one character, "*" any run, "<...>" a set
// (negated with "^" or "!"), a set right after a star restricting what that star may take.
// Case is ignored. Not for two threads at once: the star's set is unit state.
#include <string>
#include <vector>

// Why a name matched or failed.
enum TWildcardResult : int {
    wrUndecided = 0,    // between the routines only: a star found no place to try the rest
    wrMatch = 1,
    wrNameLonger = 2,   // pattern used up while name characters remain
    wrNameEnded = 3,    // name used up, rest after a star unmatched, or a star's set bad
    wrNotInSet = 4,     // a set standing alone rejects the character
    wrCharDiffers = 5,  // a plain pattern character differs
    wrBadSet = 6,       // a set standing alone is malformed
};

// The characters of the set written after a star (unordered, duplicates allowed).
using TCharSet = std::vector<unsigned char>;

bool WildcardMatch(const std::string& Pattern, const std::string& Name);
// The whole match; never wrUndecided.
TWildcardResult MatchPattern(const std::string& Pattern, const std::string& Name);
// A star's try of the rest: TailPattern from the star (or from behind its set), TailName
// from the current character.
TWildcardResult MatchStarTail(const std::string& TailPattern, const std::string& TailName);
bool CharSetContains(unsigned char C, const TCharSet& S);
