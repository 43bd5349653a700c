// Regular-expression find-all over texts such as transport headers, with
// patterns in ATL's regular-expression syntax ("From: \b*{.+?}>": {} is the
// group collected, \b a blank or tab, . any character, a line feed
// included). No state; callable from any thread.
#pragma once
#include <string>
#include <vector>

// Collects, for every match of `pattern` in `text`, the texts of its first
// `group_count` groups (stopping at a group that took no part) into `rows`,
// one run per match. The search is not anchored; each search starts where
// the previous match ended, and one character further when that match was
// empty (so an empty-matching pattern cannot stand still). Unless
// `allow_duplicates`, a row equal to an earlier row is dropped, texts
// compared without regard to case when `case_sensitive` is false.
// `rows` is cleared first. False (rows empty) for an empty pattern or text,
// a group count below 1, or a pattern the engine refuses; true otherwise,
// whether or not anything matched.
bool RegexFindAll(const std::u16string& pattern, bool case_sensitive, int group_count, const std::u16string& text,
                  std::vector<std::u16string>& rows, bool allow_duplicates);
