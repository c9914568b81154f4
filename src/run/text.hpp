#pragma once
// Texts of the deck and of messages.
//
// The deck's words, keywords, values, file names and commands are 80-character texts and message
// lines are 72 characters, blank-filled. Here a text is held without its trailing blanks, so an
// exact comparison of two std::strings is the blank-filled comparison of the deck.
#include <algorithm>
#include <string>
#include <string_view>

namespace qv::run {

inline constexpr std::size_t LWORD = 80;   ///< length of a word, value, file name or command
inline constexpr std::size_t LMSG = 72;    ///< length of a message line
inline constexpr std::size_t LCARD = 400;  ///< length of a deck line

/// The text without its trailing blanks.
inline std::string_view trimr(std::string_view s) {
  const auto last = s.find_last_not_of(' ');
  return last == std::string_view::npos ? std::string_view{} : s.substr(0, last + 1);
}

/// The text as an n-character field would hold it: cut at n, trailing blanks dropped.
inline std::string fit(std::string_view s, std::size_t n) {
  return std::string(trimr(s.substr(0, std::min(n, s.size()))));
}

/// The text stored as an 80-character word.
inline std::string word80(std::string_view s) { return fit(s, LWORD); }

/// The text stored in a 72-character message buffer.
inline std::string msg72(std::string_view s) { return fit(s, LMSG); }

}  // namespace qv::run
